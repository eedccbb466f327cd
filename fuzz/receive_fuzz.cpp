// The tool's receive path for a short sequence of datagrams: the endpoint's own receiver
// thread and classification, fed through the in-process transport, with the transfer
// engine attached as during an upload. What comes out is what the window thread would see
// (the reply slots, the unverified notices) and what goes back onto the wire (the engine's
// page sends); each datagram is delivered twice, and the second copy must change nothing.
//
// Each record is one control byte and a datagram of up to 288 bytes (zero-padded).
//   control bit 0: the target seals the datagram under the key (so it opens)
//           bit 1: the datagram names the transfer's device (MAC and unit id)
//           bit 2: its payload is the image page its argument names (a true echo)
//           bit 3: the datagram is cut short by 1 + (control >> 4) bytes
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "net/device_table.h"
#include "net/message_sink.h"
#include "net/net_core.h"
#include "protocol/seal.h"
#include "testkit/in_process_transport.h"
#include "transfer/page_image.h"
#include "transfer/transfer_engine.h"

namespace {

using namespace linkprobe;

constexpr std::size_t kRecord = 1 + PACKET_SIZE;
constexpr std::size_t kMaxRecords = 16;
constexpr std::chrono::seconds kLimit{10};
const MacAddress kTargetMac = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
const UnitId kTargetUnit = {0x4C, 0x50, 0x00, 0x00, 0x00, 0x01};
const net::SourceAddress kFrom = {{192, 0, 2, 10}, DEVICE_PORT};

// Counts what the receiver thread posts; the checks read the slots and notices themselves.
class CountingSink final : public net::MessageSink {
 public:
  void PostMessage(uint32_t message, uint64_t, int64_t) override {
    if (message == net::WM_REPLY_UNVERIFIED) unverified_posts.fetch_add(1);
  }
  std::atomic<uint64_t> unverified_posts{0};
};

class FixedClock final : public transfer::Clock {
 public:
  int64_t Now() override { return 1000; }
};

// Never repeats a page; ends the transfer on request, so that the next input starts from a
// quiet engine.
class QuietPolicy final : public transfer::RepeatPolicy {
 public:
  Action Decide(int64_t, int64_t) override { return end.load() ? Action::kFail : Action::kWait; }
  std::atomic<bool> end{false};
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
  World() : core(net::EndpointConfig{}, sink, TheKey(), &transport) {
    key = PasswordKeyFromText("fuzz-key");
    core.endpoint().SetTransferHooks(&engine);
    FUZZ_CHECK(core.Open() == net::OpenStatus::kOpen);
  }
  static KeyText& TheKey() {
    static KeyText text;
    text.Update("fuzz-key");
    return text;
  }
  support::InProcessTransport transport;
  CountingSink sink;
  net::NetCore core;
  transfer::PageImage image;
  FixedClock clock;
  QuietPolicy policy;
  transfer::TransferEngine engine{core, sink, image, clock, policy};
  PasswordKey key{};
};

World& TheWorld() {
  static World world;
  return world;
}

std::vector<net::ReplyBuffer> TakeSlots(net::Endpoint& endpoint) {
  std::vector<net::ReplyBuffer> taken;
  endpoint.RearmReplyNotice();
  for (std::size_t slot = 0; slot < net::REPLY_SLOT_COUNT; ++slot) {
    net::ReplyBuffer reply = endpoint.TakeReply(slot);
    if (reply) taken.push_back(std::move(reply));
  }
  return taken;
}

std::array<uint8_t, PAGE_COUNT> States(const transfer::PageImage& image) {
  std::array<uint8_t, PAGE_COUNT> states{};
  for (std::size_t p = 0; p < PAGE_COUNT; ++p) states[p] = image.page_state[p].load();
  return states;
}

// Every page the engine sends is a sealed write of a pending page to the transfer's device.
void CheckSends(World& w) {
  for (const support::SentDatagram& sent : w.transport.TakeSent()) {
    FUZZ_CHECK(sent.bytes.size() == PACKET_SIZE);
    std::array<uint8_t, PACKET_SIZE> opened{};
    std::memcpy(opened.data(), sent.bytes.data(), PACKET_SIZE);
    FUZZ_CHECK(OpenPacket(opened.data(), w.key) == 0);
    FUZZ_CHECK(PacketCommand(opened.data()) == CMD_WRITE_PAGE);
    FUZZ_CHECK(PacketMac(opened.data()) == kTargetMac);
    FUZZ_CHECK(PacketUnitId(opened.data()) == kTargetUnit);
    const uint16_t page = PacketArgument(opened.data());
    FUZZ_CHECK(page < PAGE_COUNT);
    FUZZ_CHECK(std::memcmp(PacketPayload(opened.data()), w.image.image.data() + page * PAGE_SIZE,
                           PAGE_SIZE) == 0);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  World& w = TheWorld();
  // The previous input's transfer ends on the receiver thread's next pass; only then may
  // this thread rewrite the image under it.
  w.policy.end.store(true);
  FUZZ_CHECK(w.transport.WaitFreshPass(kLimit));
  FUZZ_CHECK(!w.engine.TransferActive());
  w.policy.end.store(false);
  TakeSlots(w.core.endpoint());
  w.core.endpoint().TakeUnverified();
  w.transport.TakeSent();

  // A small file: the directory page and pages 32 and 33 wait for acknowledgements.
  w.image.Reset();
  static const std::string kFile(300, 'x');
  uint32_t start = 0;
  FUZZ_CHECK(transfer::PlaceFile(w.image, static_cast<uint32_t>(kFile.size()),
                                 reinterpret_cast<const uint8_t*>(kFile.data()), &start) > 0);
  w.engine.Start(kTargetMac, kTargetUnit);
  const uint64_t before_start = w.transport.sent_count();
  FUZZ_CHECK(w.transport.WaitFreshPass(kLimit));
  FUZZ_CHECK(w.transport.sent_count() == before_start + 1);  // the first page, once
  CheckSends(w);

  net::DeviceTable table;
  CheckingObserver observer;
  table.SetObserver(&observer);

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
    const std::size_t length =
        (control & 0x08) != 0 ? PACKET_SIZE - 1 - (control >> 4) : PACKET_SIZE;

    const uint16_t command = PacketCommand(packet.data());
    const bool reply = length == PACKET_SIZE && IsReply(packet.data());
    const bool clear = command == REPLY_DISCOVER || IsRefusal(packet.data());
    std::array<uint8_t, PACKET_SIZE> opened = packet;
    const bool opens = !clear && OpenPacket(opened.data(), w.key) == 0;
    if ((control & 0x01) != 0 && !clear) FUZZ_CHECK(opens);
    if (opens) {
      // Opening leaves the header alone, and sealing the opened bytes gives the datagram back.
      FUZZ_CHECK(std::memcmp(opened.data(), packet.data(), HEADER_SIZE) == 0);
      std::array<uint8_t, PACKET_SIZE> resealed = opened;
      SealPacket(resealed.data(), w.key);
      FUZZ_CHECK(resealed == packet);
    }
    const bool to_engine = reply && opens && command == REPLY_WRITE_PAGE;

    // First copy: an acknowledgement may complete its own pending page and send the next.
    const std::array<uint8_t, PAGE_COUNT> states = States(w.image);
    const transfer::PageCounts counts = transfer::CountPages(w.image);
    const uint64_t sent = w.transport.sent_count();
    const uint64_t posts = w.sink.unverified_posts.load();
    FUZZ_CHECK(w.transport.Deliver(packet.data(), length, kFrom));
    FUZZ_CHECK(w.transport.WaitHandled(kLimit));
    const std::array<uint8_t, PAGE_COUNT> now = States(w.image);
    bool progressed = false;
    for (std::size_t p = 0; p < PAGE_COUNT; ++p) {
      if (now[p] == states[p]) continue;
      // The only change an acknowledgement may make: its own pending page becomes done.
      FUZZ_CHECK(to_engine && p == page);
      FUZZ_CHECK(states[p] == transfer::PAGE_PENDING && now[p] == transfer::PAGE_DONE);
      const bool true_echo = PacketMac(opened.data()) == kTargetMac &&
                             PacketUnitId(opened.data()) == kTargetUnit &&
                             std::memcmp(PacketPayload(opened.data()),
                                         w.image.image.data() + page * PAGE_SIZE, PAGE_SIZE) == 0;
      FUZZ_CHECK(true_echo);
      progressed = true;
    }
    // A datagram that completes nothing sends nothing; one that does, at most the next page.
    FUZZ_CHECK(w.transport.sent_count() <= sent + (progressed ? 1 : 0));
    const transfer::PageCounts after = transfer::CountPages(w.image);
    FUZZ_CHECK(after.total == counts.total);
    FUZZ_CHECK(after.done >= counts.done && after.done <= after.total);
    CheckSends(w);

    // Second copy, as a device that answers every copy or a replay would: changes nothing.
    const uint64_t sent_once = w.transport.sent_count();
    FUZZ_CHECK(w.transport.Deliver(packet.data(), length, kFrom));
    FUZZ_CHECK(w.transport.WaitHandled(kLimit));
    FUZZ_CHECK(States(w.image) == now);
    FUZZ_CHECK(w.transport.sent_count() == sent_once);

    // What the window thread finds: both copies in the slots, or an unverified notice (one
    // for the two identical headers), or nothing.
    std::vector<net::ReplyBuffer> slots = TakeSlots(w.core.endpoint());
    const std::vector<net::UnverifiedNotice> notices = w.core.endpoint().TakeUnverified();
    if (!reply) {
      FUZZ_CHECK(slots.empty() && notices.empty());
      FUZZ_CHECK(w.sink.unverified_posts.load() == posts);
      continue;
    }
    if (!clear && !opens) {
      FUZZ_CHECK(slots.empty());
      FUZZ_CHECK(notices.size() == 1);
      FUZZ_CHECK(notices[0].mac == PacketMac(packet.data()));
      FUZZ_CHECK(notices[0].unit_id == PacketUnitId(packet.data()));
      FUZZ_CHECK(notices[0].command == command);
      FUZZ_CHECK(notices[0].argument == PacketArgument(packet.data()));
      FUZZ_CHECK(notices[0].source == kFrom);
      FUZZ_CHECK(w.sink.unverified_posts.load() == posts + 1);
      continue;
    }
    FUZZ_CHECK(notices.empty());
    if (to_engine) {
      // An opened page acknowledgement is the engine's while the transfer runs (and it only
      // ever stops running); after the last page it reaches the window thread like any reply.
      FUZZ_CHECK(slots.size() <= 2);
      if (w.engine.TransferActive()) FUZZ_CHECK(slots.empty());
    } else {
      FUZZ_CHECK(slots.size() == 2);
    }
    for (const net::ReplyBuffer& buffer : slots) {
      FUZZ_CHECK(net::ReplySource(buffer.get()) == kFrom);
      const std::array<uint8_t, PACKET_SIZE>& expect = clear ? packet : opened;
      FUZZ_CHECK(std::memcmp(buffer.get(), expect.data(), PACKET_SIZE) == 0);
      if ((control & 0x01) != 0 && !clear) {
        FUZZ_CHECK(std::memcmp(buffer.get() + 16, plain.data() + 16, PACKET_SIZE - 16) == 0);
      }
    }
    if (command != REPLY_DISCOVER || slots.size() != 2) continue;
    // The window thread's table: the reply finds or adds one row, and the copy the same row.
    const int count = table.device_count();
    const int row = table.UpdateDeviceTable(slots[0].get(), net::ReplySource(slots[0].get()));
    FUZZ_CHECK(slots[0][286] == 0 && slots[0][287] == 0);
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
    FUZZ_CHECK(table.UpdateDeviceTable(slots[1].get(), net::ReplySource(slots[1].get())) == row);
    FUZZ_CHECK(table.device_count() == count + (row == count ? 1 : 0));
  }
  return 0;
}
