// Helpers for the transfer tests: a loopback UDP socket that plays the device, and a clock
// that the test moves by hand.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include "protocol/packet.h"
#include "transfer/transfer_engine.h"

namespace linkprobe::transfer::testing {

using Packet = std::array<uint8_t, PACKET_SIZE>;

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
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
      socklen_t length = sizeof address;
      ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
      port_ = ntohs(address.sin_port);
    }
  }
  ~LoopbackPeer() {
    if (fd_ >= 0) ::close(fd_);
  }
  LoopbackPeer(const LoopbackPeer&) = delete;
  LoopbackPeer& operator=(const LoopbackPeer&) = delete;

  uint16_t port() const { return port_; }

  // The next datagram of exactly 288 bytes within `timeout_ms`, or nothing.
  std::optional<Packet> Receive(int timeout_ms) {
    pollfd poll_fd{fd_, POLLIN, 0};
    if (::poll(&poll_fd, 1, timeout_ms) != 1) return std::nullopt;
    Packet packet{};
    sockaddr_in from{};
    socklen_t length = sizeof from;
    const ssize_t n = ::recvfrom(fd_, packet.data(), packet.size(), MSG_TRUNC,
                                 reinterpret_cast<sockaddr*>(&from), &length);
    if (n != static_cast<ssize_t>(PACKET_SIZE)) return std::nullopt;
    last_sender_port_ = ntohs(from.sin_port);
    return packet;
  }

  // Sends to 127.0.0.1:`port`; true when all 288 bytes went out.
  bool SendTo(uint16_t port, const Packet& packet) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(port);
    return ::sendto(fd_, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&to),
                    sizeof to) == static_cast<ssize_t>(PACKET_SIZE);
  }

  uint16_t last_sender_port() const { return last_sender_port_; }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
  uint16_t last_sender_port_ = 0;
};

}  // namespace linkprobe::transfer::testing
