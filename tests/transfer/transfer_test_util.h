// Helpers for the transfer tests: a loopback UDP socket that plays the device, a clock that
// the test moves by hand, and an engine wired to both that the test thread drives in the
// receiver thread's place.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "net/net_core.h"
#include "net/udp_socket.h"
#include "protocol/packet.h"
#include "protocol/seal.h"
#include "testkit/loopback.h"
#include "transfer/transfer_engine.h"
#include "transfer/upload.h"

namespace linkprobe::transfer::testing {

using Packet = std::array<uint8_t, PACKET_SIZE>;
inline constexpr Ipv4Address kLoopback = {127, 0, 0, 1};

// A WM_FILE_PROGRESS in words the tests compare: "failed", "complete" or the percent shown
// ("13%"). The dialog's own texts for these are checked with the dialog.
inline std::string ProgressWords(const TransferProgress& p) {
  switch (p.kind) {
    case ProgressKind::kFailed:
      return "failed";
    case ProgressKind::kComplete:
      return "complete";
    case ProgressKind::kPageAccepted:
      break;
  }
  return std::to_string(ProgressPercent(p.done, p.total)) + "%";
}

class FakeClock final : public Clock {
 public:
  explicit FakeClock(int64_t now) : now_(now) {}
  int64_t Now() override { return now_.load(); }
  void Set(int64_t now) { now_.store(now); }
  void Advance(int64_t seconds) { now_.fetch_add(seconds); }

 private:
  std::atomic<int64_t> now_;
};

// A UDP socket on 127.0.0.1 with an ephemeral port.
class LoopbackPeer {
 public:
  LoopbackPeer() {
    socket_ = net::CreateUdpSocket();
    if (socket_ >= 0 && net::BindUdpSocket(socket_, kLoopback, 0) == 0) {
      port_ = net::BoundPort(socket_);
    }
  }
  ~LoopbackPeer() { net::CloseUdpSocket(socket_); }
  LoopbackPeer(const LoopbackPeer&) = delete;
  LoopbackPeer& operator=(const LoopbackPeer&) = delete;

  uint16_t port() const { return port_; }

  // The next datagram of exactly 288 bytes within `timeout_ms`, or nothing.
  std::optional<Packet> Receive(int timeout_ms) {
    if (net::WaitReadable(socket_, timeout_ms) != 1) return std::nullopt;
    Packet packet{};
    const int64_t n = net::ReceiveDatagram(socket_, packet.data(), packet.size());
    if (n != static_cast<int64_t>(PACKET_SIZE)) return std::nullopt;
    return packet;
  }

  // Sends to 127.0.0.1:`port`; true when all 288 bytes went out.
  bool SendTo(uint16_t port, const Packet& packet) {
    return net::SendDatagram(socket_, packet.data(), packet.size(), kLoopback, port) ==
           static_cast<int64_t>(PACKET_SIZE);
  }

 private:
  int32_t socket_ = -1;
  uint16_t port_ = 0;
};

inline const MacAddress kMac = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
inline const UnitId kUnit = {1, 2, 3, 4, 5, 6};
inline constexpr int64_t kStartTime = 1'700'000'000;
// How long a test waits to be sure that no datagram comes. Loopback delivers a datagram into
// the peer's queue before sendto returns, so this only covers a send that should not happen.
inline constexpr int kNoDatagramMs = 150;

// A transfer engine on a real endpoint whose device is a LoopbackPeer, with the password
// "secret". The test thread calls the hooks itself, so every page the engine sends is seen
// on the wire, sealed, and time moves only when the test moves it: the calendar clock in
// whole seconds, and a steady time (SteadyNow) for policies that pace in milliseconds.
class EngineRig {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  // Something that reaches the engine at `ms` milliseconds after the start: a pass of the
  // receive loop, or the device's acknowledgement of `page` echoing the image's bytes.
  struct Event {
    enum class Kind { kPass, kAck };
    Kind kind;
    int64_t ms;
    uint16_t page;
  };
  static Event PassAt(int64_t ms) { return {Event::Kind::kPass, ms, 0}; }
  static Event AckAt(int64_t ms, uint16_t page) { return {Event::Kind::kAck, ms, page}; }

  explicit EngineRig(std::unique_ptr<RepeatPolicy> policy)
      : core_(support::LoopbackEndpoint(peer_.port()), sink_, key_text_),
        policy_(std::move(policy)),
        engine_(core_, sink_, *image_, clock_, *policy_) {}
  virtual ~EngineRig() { core_.Close(); }
  EngineRig(const EngineRig&) = delete;
  EngineRig& operator=(const EngineRig&) = delete;

  void OpenRig() {
    ASSERT_NE(0, peer_.port());
    key_text_.Update("secret");
    core_.Open();
    ASSERT_GE(core_.endpoint().socket_handle(), 0);
  }

  // The default page placed at 0x2000 (pages 31..38) and the transfer started.
  void StartDefaultPage() {
    const PreparedUpload prepared = PrepareUpload(*image_, PageSource::DefaultPage());
    ASSERT_EQ(PrepareStatus::kPlaced, prepared.status);
    ASSERT_EQ(FILE_START_OFFSET + 1792, prepared.end);
    engine_.Start(kMac, kUnit);
  }

  // The next page request on the wire, opened; its page number, or -1 when none came.
  int ReceivePage(int timeout_ms = 3000) {
    auto packet = peer_.Receive(timeout_ms);
    if (!packet) return -1;
    EXPECT_EQ(0, OpenPacket(packet->data(), PasswordKeyFromText("secret")));
    EXPECT_EQ(CMD_WRITE_PAGE, PacketCommand(packet->data()));
    EXPECT_EQ(kMac, PacketMac(packet->data()));
    EXPECT_EQ(kUnit, PacketUnitId(packet->data()));
    const uint16_t page = PacketArgument(packet->data());
    EXPECT_LT(page, PAGE_COUNT);
    if (page < PAGE_COUNT) {
      EXPECT_EQ(0, std::memcmp(PacketPayload(packet->data()),
                               image_->image.data() + page * PAGE_SIZE, PAGE_SIZE));
    }
    return page;
  }

  // The device's opened acknowledgement of `page`, echoing the image's bytes.
  Packet Ack(uint16_t page) const {
    Packet ack{};
    SetPacketMac(ack.data(), kMac);
    SetPacketUnitId(ack.data(), kUnit);
    SetPacketCommand(ack.data(), REPLY_WRITE_PAGE);
    SetPacketArgument(ack.data(), page);
    if (page < PAGE_COUNT) {
      std::memcpy(PacketPayload(ack.data()), image_->image.data() + page * PAGE_SIZE, PAGE_SIZE);
    }
    return ack;
  }

  std::vector<net::Message> DrainMessages() {
    std::vector<net::Message> messages;
    while (auto m = sink_.TryPop()) messages.push_back(*m);
    return messages;
  }

  TimePoint SteadyNow() const { return TimePoint(std::chrono::milliseconds(steady_ms_.load())); }

  // Plays `events` in order, each after both clocks were moved to its time; the pages the
  // engine wrote, in order, ending with a wait that shows nothing more was sent.
  std::vector<int> Play(const std::vector<Event>& events) {
    std::vector<int> written;
    auto collect = [&] {
      for (int page = ReceivePage(0); page >= 0; page = ReceivePage(0)) written.push_back(page);
    };
    for (const Event& e : events) {
      steady_ms_.store(e.ms);
      clock_.Set(kStartTime + e.ms / 1000);
      if (e.kind == Event::Kind::kPass) {
        engine_.TransferTick();
      } else {
        const Packet ack = Ack(e.page);
        engine_.AcceptPageAck(ack.data());
      }
      collect();
    }
    for (int page = ReceivePage(kNoDatagramMs); page >= 0; page = ReceivePage(kNoDatagramMs)) {
      written.push_back(page);
    }
    return written;
  }

 protected:
  LoopbackPeer peer_;
  KeyText key_text_;
  net::QueueSink sink_;
  net::NetCore core_;
  std::unique_ptr<PageImage> image_ = std::make_unique<PageImage>();
  FakeClock clock_{kStartTime};
  std::atomic<int64_t> steady_ms_{0};
  std::unique_ptr<RepeatPolicy> policy_;
  TransferEngine engine_;
};

}  // namespace linkprobe::transfer::testing
