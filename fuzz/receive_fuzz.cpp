// The tool's receive path for a short sequence of datagrams, without a socket: the endpoint's
// classification (reply flag, unsealed discovery replies and refusals, everything else opened
// under the key) feeding the device table and, for page acknowledgements during a transfer,
// the transfer engine. Endpoint::ClassifyAndHandOver itself runs on the receiver thread of an
// open socket only, so this target repeats its few steps and drives the same pieces.
//
// Each record is one control byte and a datagram of up to 288 bytes (zero-padded).
//   control bit 0: the target seals the datagram under the key (so it opens)
//           bit 1: the datagram names the transfer's device (MAC and unit id)
//           bit 2: its payload is the image page its argument names (a true echo)
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz/fuzz_check.h"
#include "net/device_table.h"
#include "net/message_sink.h"
#include "net/net_core.h"
#include "protocol/seal.h"
#include "transfer/page_image.h"
#include "transfer/transfer_engine.h"

namespace {

using namespace linkprobe;

constexpr std::size_t kRecord = 1 + PACKET_SIZE;
constexpr std::size_t kMaxRecords = 16;
const MacAddress kTargetMac = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
const UnitId kTargetUnit = {0x4C, 0x50, 0x00, 0x00, 0x00, 0x01};

class NullSink final : public net::MessageSink {
 public:
  void PostMessage(uint32_t, uint64_t, int64_t) override {}
};

class FixedClock final : public transfer::Clock {
 public:
  int64_t Now() override { return 1000; }
};

// Every text the table hands to a list view must be displayable: well-formed UTF-8.
class CheckingObserver final : public net::DeviceTableObserver {
 public:
  void RowAdded(int row) override {
    FUZZ_CHECK(row == rows);
    ++rows;
  }
  void ColumnChanged(int row, int column, const std::string& utf8_text) override {
    FUZZ_CHECK(row >= 0 && row < rows);
    FUZZ_CHECK(column == net::COLUMN_ALIAS || column == net::COLUMN_IP ||
               column == net::COLUMN_MAC);
    FUZZ_CHECK(fuzz::IsValidUtf8(utf8_text));
  }
  void AllRemoved() override { rows = 0; }
  int rows = 0;
};

struct World {
  World() : core(net::EndpointConfig{}, sink) {
    key = PasswordKeyFromText("fuzz-key");
    KeyText::Global().Update("fuzz-key");
  }
  NullSink sink;
  net::NetCore core;  // never opened: sends made by the engine go nowhere
  transfer::PageImage image;
  FixedClock clock;
  PasswordKey key{};
};

World& TheWorld() {
  static World world;
  return world;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  World& w = TheWorld();
  // A small file: the directory page and pages 32 and 33 wait for acknowledgements.
  w.image.Reset();
  static const std::string kFile(300, 'x');
  uint32_t start = 0;
  FUZZ_CHECK(transfer::PlaceFile(w.image, static_cast<uint32_t>(kFile.size()),
                                 reinterpret_cast<const uint8_t*>(kFile.data()), &start) > 0);
  transfer::DefaultRepeatPolicy policy;
  transfer::TransferEngine engine(w.core, w.sink, w.image, w.clock, policy);
  engine.Start(kTargetMac, kTargetUnit);
  net::DeviceTable table;
  CheckingObserver observer;
  table.SetObserver(&observer);
  std::array<uint8_t, PAGE_COUNT> states{};

  for (std::size_t r = 0; r < kMaxRecords && r * kRecord < size; ++r) {
    const uint8_t* rec = data + r * kRecord;
    const std::size_t avail = std::min(kRecord, size - r * kRecord);
    const uint8_t control = rec[0];
    std::array<uint8_t, PACKET_SIZE> packet{};
    if (avail > 1) std::memcpy(packet.data(), rec + 1, avail - 1);
    const uint16_t page = PacketArgument(packet.data());
    if ((control & 0x02) != 0) {
      SetPacketMac(packet.data(), kTargetMac);
      SetPacketUnitId(packet.data(), kTargetUnit);
    }
    if ((control & 0x04) != 0 && page < PAGE_COUNT) {
      std::memcpy(PacketPayload(packet.data()), w.image.image.data() + page * PAGE_SIZE, PAGE_SIZE);
    }
    const std::array<uint8_t, PACKET_SIZE> plain = packet;
    if ((control & 0x01) != 0) SealPacket(packet.data(), w.key);

    // The endpoint's classification.
    if (!IsReply(packet.data())) continue;
    const uint16_t command = PacketCommand(packet.data());
    if (command == REPLY_DISCOVER) {
      const int count = table.device_count();
      std::array<uint8_t, PACKET_SIZE> reply = packet;
      const int row = table.UpdateDeviceTable(reply.data());
      FUZZ_CHECK(reply[286] == 0 && reply[287] == 0);
      FUZZ_CHECK(table.device_count() >= count && table.device_count() <= count + 1);
      FUZZ_CHECK(table.device_count() <= net::DEVICE_TABLE_SIZE);
      FUZZ_CHECK(observer.rows == table.device_count());
      if (row < 0) {
        FUZZ_CHECK(count == net::DEVICE_TABLE_SIZE);
        continue;
      }
      FUZZ_CHECK(row < table.device_count());
      FUZZ_CHECK(table.row(row).device_mac == PacketMac(packet.data()));
      FUZZ_CHECK(table.row(row).alias_text.size() <= DISCOVERY_ALIAS_MAX_BYTES);
      // The same reply again finds the same row and adds none.
      std::array<uint8_t, PACKET_SIZE> again = packet;
      FUZZ_CHECK(table.UpdateDeviceTable(again.data()) == row);
      FUZZ_CHECK(table.device_count() == count + (row == count ? 1 : 0));
      continue;
    }
    if (IsRefusal(packet.data())) continue;  // unsealed; goes to the slots

    std::array<uint8_t, PACKET_SIZE> opened = packet;
    const int32_t status = OpenPacket(opened.data(), w.key);
    FUZZ_CHECK(std::memcmp(opened.data(), packet.data(), HEADER_SIZE) == 0);
    if ((control & 0x01) != 0) {
      FUZZ_CHECK(status == 0);
      FUZZ_CHECK(std::memcmp(opened.data() + 16, plain.data() + 16, PACKET_SIZE - 16) == 0);
    }
    if (status != 0) continue;  // a notice for the window thread, nothing more
    std::array<uint8_t, PACKET_SIZE> resealed = opened;
    SealPacket(resealed.data(), w.key);
    FUZZ_CHECK(resealed == packet);

    if (command != REPLY_WRITE_PAGE || !engine.TransferActive()) continue;
    for (std::size_t p = 0; p < PAGE_COUNT; ++p) states[p] = w.image.page_state[p].load();
    const transfer::PageCounts counts = transfer::CountPages(w.image);
    engine.AcceptPageAck(opened.data());
    const bool true_echo = page < PAGE_COUNT && PacketMac(opened.data()) == kTargetMac &&
                           PacketUnitId(opened.data()) == kTargetUnit &&
                           std::memcmp(PacketPayload(opened.data()),
                                       w.image.image.data() + page * PAGE_SIZE, PAGE_SIZE) == 0;
    for (std::size_t p = 0; p < PAGE_COUNT; ++p) {
      const uint8_t now = w.image.page_state[p].load();
      if (now == states[p]) continue;
      // The only change an acknowledgement may make: its own pending page becomes done.
      FUZZ_CHECK(p == page && states[p] == transfer::PAGE_PENDING && now == transfer::PAGE_DONE);
      FUZZ_CHECK(true_echo);
    }
    const transfer::PageCounts after = transfer::CountPages(w.image);
    FUZZ_CHECK(after.total == counts.total);
    FUZZ_CHECK(after.done >= counts.done && after.done <= after.total);
  }
  return 0;
}
