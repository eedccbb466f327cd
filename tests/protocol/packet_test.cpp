// Packet layout: the discovery request and the write-configuration payload byte for byte,
// little-endian fields, and reply classification by code.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "protocol/default_config.h"
#include "protocol/packet.h"

namespace linkprobe {
namespace {

using Packet = std::array<uint8_t, PACKET_SIZE>;

TEST(Packet, DiscoveryRequestBytes) {
  Packet p{};
  SetPacketCommand(p.data(), CMD_DISCOVER);
  const ProductTag tag = MakeProductTag();
  // Copied after the command is set, so a tag longer than 22 bytes would overwrite byte 22 and
  // fail the comparison.
  std::memcpy(p.data(), tag.data(), tag.size());

  Packet expected{};
  const char text[] = "ORVANTE_LINKPROBE";
  std::memcpy(expected.data(), text, 17);  // bytes 17..21 stay 0
  // The low byte of the command; byte 23 stays 0 because the field is 16 bits wide.
  expected[22] = 4;
  EXPECT_EQ(expected, p);
  EXPECT_EQ(CMD_DISCOVER, PacketCommand(p.data()));
  EXPECT_EQ(0, PacketArgument(p.data()));
}

TEST(Packet, ProductTagIsCutTo22Bytes) {
  // The input has 26 characters, so "mnop" is dropped. All 22 bytes are text, which leaves no room
  // for a terminating NUL.
  const ProductTag tag = MakeProductTag("0123456789abcdefghijklmnop");
  EXPECT_EQ(0, std::memcmp(tag.data(), "0123456789abcdefghijkl", 22));
}

// The write-configuration request with the dialog's default values.
TEST(Packet, WriteConfigPayloadBytes) {
  Packet p{};
  SetPacketCommand(p.data(), CMD_WRITE_CONFIG);
  SetPacketArgument(p.data(), 0);
  // Zero-initialized so that the alias bytes after the 13 copied ones match the zeros in the
  // expected payload.
  DeviceConfig config{};
  std::memcpy(config.alias, "ORVANTE-RELAY", 13);
  config.work_mode = WORK_MODE_TCP_CLIENT;
  const uint8_t ip[4] = {192, 168, 1, 10}, mask[4] = {255, 255, 255, 0},
                gateway[4] = {192, 168, 1, 1}, target[4] = {192, 168, 1, 5};
  std::memcpy(config.device_ip, ip, 4);
  std::memcpy(config.subnet_mask, mask, 4);
  std::memcpy(config.gateway, gateway, 4);
  StoreLe16(config.service_port, 80);
  std::memcpy(config.target_ip, target, 4);
  StoreLe16(config.target_port, 1001);
  std::memcpy(PacketPayload(p.data()), &config, sizeof config);

  std::vector<uint8_t> expected(PAYLOAD_SIZE, 0);
  std::memcpy(expected.data(), "ORVANTE-RELAY", 13);
  // Record bytes 21..41: work mode, device address, mask, gateway, service port, target address,
  // target port. Ports go low byte first: 80 is 50 00, and 1001 = 0x03E9 is E9 03.
  const uint8_t tail[] = {1, 192, 168,  1, 10,  255, 255, 255, 0,    192, 168,
                          1, 1,   0x50, 0, 192, 168, 1,   5,   0xE9, 0x03};
  std::memcpy(expected.data() + 21, tail, sizeof tail);
  // Compares the whole payload, so the bytes after the record must be zero as well.
  EXPECT_EQ(expected, std::vector<uint8_t>(p.begin() + 32, p.end()));
  EXPECT_EQ(1, p[22]);
  EXPECT_EQ(0, p[23]);
  EXPECT_EQ(0, p[24]);
  EXPECT_EQ(0, p[25]);
  EXPECT_EQ(1001, LoadLe16(config.target_port));
}

// The one set of default values, as record bytes.
TEST(Packet, DefaultConfigRecordBytes) {
  const DeviceConfig config = DefaultDeviceConfig();
  std::vector<uint8_t> expected(sizeof config, 0);
  std::memcpy(expected.data(), "ORVANTE-RELAY", 13);
  const uint8_t tail[] = {1, 192, 168,  1, 10,  255, 255, 255, 0,    192, 168,
                          1, 1,   0x50, 0, 192, 168, 1,   5,   0xE9, 0x03};
  std::memcpy(expected.data() + 21, tail, sizeof tail);
  // Viewing the object as raw bytes also checks what no field comparison would show: alias bytes
  // 13..20 and anything past byte 41 must be zero.
  const auto* bytes = reinterpret_cast<const uint8_t*>(&config);
  EXPECT_EQ(expected, std::vector<uint8_t>(bytes, bytes + sizeof config));
}

TEST(Packet, SixteenBitFieldsAreLittleEndian) {
  Packet p{};
  // Both values have two different bytes, so a swapped byte order cannot pass unnoticed.
  SetPacketCommand(p.data(), 0x1234);
  SetPacketArgument(p.data(), 0xABCD);
  EXPECT_EQ(0x34, p[22]);
  EXPECT_EQ(0x12, p[23]);
  EXPECT_EQ(0xCD, p[24]);
  EXPECT_EQ(0xAB, p[25]);
  EXPECT_EQ(0x1234, PacketCommand(p.data()));
  EXPECT_EQ(0xABCD, PacketArgument(p.data()));
}

// Reply flags are tested on byte 22 alone, whatever byte 23 holds.
TEST(Packet, ReplyClassification) {
  struct Case {
    uint8_t low, high;
    bool reply, refusal;
  };
  // A reply has bit 0x80 set in the low byte; a refusal has 0x40 set as well. So 0xC1 is both,
  // while 0x45 has only 0x40 and is neither. The last row sets 0x80 in the high byte, which must
  // not count.
  const Case cases[] = {
      {0x04, 0, false, false},   {0x84, 0, true, false},     {0x82, 0, true, false},
      {0xC1, 0, true, true},     {0xC5, 0, true, true},      {0x45, 0, false, false},
      {0x85, 0x01, true, false}, {0x05, 0x80, false, false},
  };
  for (const Case& c : cases) {
    Packet p{};
    p[22] = c.low;
    p[23] = c.high;
    // The cast makes a failure print the code as a number instead of a character.
    EXPECT_EQ(c.reply, IsReply(p.data())) << int(c.low);
    EXPECT_EQ(c.refusal, IsRefusal(p.data())) << int(c.low);
  }
}

}  // namespace
}  // namespace linkprobe
