// The 288-byte datagram exchanged with the bridges: layout, codes, page numbers and the
// little-endian field accessors. Records are byte arrays only, so they have no padding and
// read the same on any host.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace linkprobe {

inline constexpr std::size_t PACKET_SIZE = 288;
inline constexpr std::size_t HEADER_SIZE = 32;
inline constexpr std::size_t PAYLOAD_SIZE = 256;

// Byte offsets inside a packet.
inline constexpr std::size_t OFF_CHECK_TAG = 0;
inline constexpr std::size_t OFF_DEVICE_MAC = 16;
inline constexpr std::size_t OFF_COMMAND = 22;
inline constexpr std::size_t OFF_ARGUMENT = 24;
inline constexpr std::size_t OFF_UNIT_ID = 26;
inline constexpr std::size_t OFF_PAYLOAD = 32;

inline constexpr uint16_t CMD_WRITE_CONFIG = 1;
inline constexpr uint16_t CMD_READ_CONFIG = 2;
inline constexpr uint16_t CMD_REBOOT = 3;
inline constexpr uint16_t CMD_DISCOVER = 4;
inline constexpr uint16_t CMD_WRITE_PAGE = 5;
inline constexpr uint8_t REPLY_FLAG = 0x80;
inline constexpr uint8_t ERROR_FLAG = 0x40;
inline constexpr uint16_t REPLY_DISCOVER = CMD_DISCOVER | REPLY_FLAG;        // 0x84
inline constexpr uint16_t REPLY_READ_CONFIG = CMD_READ_CONFIG | REPLY_FLAG;  // 0x82
inline constexpr uint16_t REPLY_WRITE_PAGE = CMD_WRITE_PAGE | REPLY_FLAG;    // 0x85

inline constexpr uint16_t PAGE_PASSWORD = 16;
inline constexpr uint16_t PAGE_CONFIG = 17;
inline constexpr uint16_t PAGE_URI = 18;
inline constexpr uint16_t PAGE_DIRECTORY = 31;
inline constexpr uint16_t PAGE_FILE_START = 32;
inline constexpr std::size_t PAGE_SIZE = 256;
inline constexpr std::size_t PAGE_COUNT = 1408;
inline constexpr std::size_t IMAGE_SIZE = PAGE_SIZE * PAGE_COUNT;  // 0x58000

inline constexpr uint8_t WORK_MODE_TCP_SERVER = 0;
inline constexpr uint8_t WORK_MODE_TCP_CLIENT = 1;
inline constexpr uint8_t WORK_MODE_HTTP_SERVER = 2;
inline constexpr uint8_t WORK_MODE_HTTP_CLIENT = 3;
inline constexpr std::size_t WORK_MODE_COUNT = 4;  // the modes above; a higher value is none

inline constexpr uint16_t DEVICE_PORT = 50000;
inline constexpr uint16_t TOOL_PORT = 60000;

inline constexpr std::size_t PRODUCT_TAG_SIZE = 22;
inline constexpr std::string_view PRODUCT_TAG_TEXT = "ORVANTE_LINKPROBE";

inline constexpr std::size_t ALIAS_MAX_BYTES = 20;
inline constexpr std::size_t PASSWORD_MAX_BYTES = 15;
inline constexpr std::size_t URI_MAX_BYTES = 255;
inline constexpr std::size_t KEY_TEXT_MAX_BYTES = 255;
inline constexpr std::size_t DISCOVERY_ALIAS_MAX_BYTES = 238;

using MacAddress = std::array<uint8_t, 6>;
using UnitId = std::array<uint8_t, 6>;
using Ipv4Address = std::array<uint8_t, 4>;  // in written order: 192.168.1.10 is 192, 168, 1, 10
using ProductTag = std::array<uint8_t, PRODUCT_TAG_SIZE>;

struct PacketHeader {
  uint8_t check_tag[16];
  uint8_t device_mac[6];
  uint8_t command[2];   // little-endian
  uint8_t argument[2];  // little-endian
  uint8_t unit_id[6];
};

struct DevicePacket {
  PacketHeader header;
  uint8_t payload[PAYLOAD_SIZE];
};

struct DeviceConfig {
  uint8_t alias[21];  // at most 20 bytes of text; byte 20 is always NUL
  uint8_t work_mode;
  uint8_t device_ip[4];
  uint8_t subnet_mask[4];
  uint8_t gateway[4];
  uint8_t service_port[2];  // little-endian, not network order
  uint8_t target_ip[4];
  uint8_t target_port[2];  // little-endian
};

struct DiscoveryInfo {
  uint8_t info_words[12];
  uint8_t device_ip[4];
  uint8_t alias[238];
  uint8_t unread[2];
};

static_assert(sizeof(PacketHeader) == HEADER_SIZE);
static_assert(sizeof(DevicePacket) == PACKET_SIZE);
static_assert(sizeof(DeviceConfig) == 42);
static_assert(sizeof(DiscoveryInfo) == PAYLOAD_SIZE);
static_assert(offsetof(PacketHeader, device_mac) == OFF_DEVICE_MAC);
static_assert(offsetof(PacketHeader, command) == OFF_COMMAND);
static_assert(offsetof(PacketHeader, argument) == OFF_ARGUMENT);
static_assert(offsetof(PacketHeader, unit_id) == OFF_UNIT_ID);
static_assert(offsetof(DevicePacket, payload) == OFF_PAYLOAD);
static_assert(offsetof(DeviceConfig, work_mode) == 21);
static_assert(offsetof(DeviceConfig, device_ip) == 22);
static_assert(offsetof(DeviceConfig, subnet_mask) == 26);
static_assert(offsetof(DeviceConfig, gateway) == 30);
static_assert(offsetof(DeviceConfig, service_port) == 34);
static_assert(offsetof(DeviceConfig, target_ip) == 36);
static_assert(offsetof(DeviceConfig, target_port) == 40);
static_assert(offsetof(DiscoveryInfo, device_ip) == 12);
static_assert(offsetof(DiscoveryInfo, alias) == 16);

inline uint16_t LoadLe16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (static_cast<uint16_t>(p[1]) << 8));
}
inline void StoreLe16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v & 0xFF);
  p[1] = static_cast<uint8_t>(v >> 8);
}

// Accessors on a packet held in a byte buffer (a receive buffer or a request being built).
inline uint16_t PacketCommand(const uint8_t* packet) {
  return LoadLe16(packet + OFF_COMMAND);
}
inline uint16_t PacketArgument(const uint8_t* packet) {
  return LoadLe16(packet + OFF_ARGUMENT);
}
inline void SetPacketCommand(uint8_t* packet, uint16_t v) {
  StoreLe16(packet + OFF_COMMAND, v);
}
inline void SetPacketArgument(uint8_t* packet, uint16_t v) {
  StoreLe16(packet + OFF_ARGUMENT, v);
}
inline MacAddress PacketMac(const uint8_t* packet) {
  MacAddress m;
  std::memcpy(m.data(), packet + OFF_DEVICE_MAC, m.size());
  return m;
}
inline UnitId PacketUnitId(const uint8_t* packet) {
  UnitId u;
  std::memcpy(u.data(), packet + OFF_UNIT_ID, u.size());
  return u;
}
inline void SetPacketMac(uint8_t* packet, const MacAddress& m) {
  std::memcpy(packet + OFF_DEVICE_MAC, m.data(), m.size());
}
inline void SetPacketUnitId(uint8_t* packet, const UnitId& u) {
  std::memcpy(packet + OFF_UNIT_ID, u.data(), u.size());
}
inline uint8_t* PacketPayload(uint8_t* packet) {
  return packet + OFF_PAYLOAD;
}
inline const uint8_t* PacketPayload(const uint8_t* packet) {
  return packet + OFF_PAYLOAD;
}

// Reply classification by code. The flag tests look at byte 22 alone; the code comparisons
// take the whole 16-bit command.
inline bool IsReply(const uint8_t* packet) {
  return (packet[OFF_COMMAND] & REPLY_FLAG) != 0;
}
inline bool IsRefusal(const uint8_t* packet) {
  return (packet[OFF_COMMAND] & (REPLY_FLAG | ERROR_FLAG)) == (REPLY_FLAG | ERROR_FLAG);
}

// The 22-byte product tag: zeroed, then the text copied in (at most 22 bytes).
ProductTag MakeProductTag(std::string_view text = PRODUCT_TAG_TEXT);

}  // namespace linkprobe
