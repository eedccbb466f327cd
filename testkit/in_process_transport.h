// The endpoint's transport without a socket: datagrams a test (or fuzz target) delivers wait
// in a bounded queue for the receiver thread, and every datagram the endpoint sends is kept
// and handed to a peer callback. The endpoint's receiver thread, classification and reply
// slots run unchanged on top of it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

#include "net/datagram_transport.h"

namespace linkprobe::support {

// One datagram the endpoint sent, and where to.
struct SentDatagram {
  std::vector<uint8_t> bytes;
  Ipv4Address address{};
  uint16_t port = 0;
};

class InProcessTransport final : public net::DatagramTransport {
 public:
  // Datagrams beyond this many waiting are dropped, as a full socket buffer drops them.
  static constexpr std::size_t kQueueLimit = 4096;
  // Sent datagrams kept for Sent(); later ones are only counted.
  static constexpr std::size_t kSentLimit = 65536;
  static constexpr uint16_t kLocalPort = 50000;

  // Called with every datagram the endpoint sends, on the sending thread and outside the
  // transport's lock (so it may Deliver an answer). Set before Open.
  using Peer = std::function<void(const SentDatagram&)>;
  void SetPeer(Peer peer);
  // What the next Open reports; kNoSocket opens nothing (handle -1).
  void SetOpenStatus(net::OpenStatus status);

  // Queues one datagram from `from` for the receiver thread, whether the transport is open
  // or not (Open empties the queue). False when the queue is full and it was dropped.
  bool Deliver(const uint8_t* data, std::size_t size, const net::SourceAddress& from);
  // Waits until the receiver thread has taken every queued datagram and come back for the
  // next, so that each one has been classified and handed over. False when `limit` passed
  // first (the endpoint is not open, or its thread is stuck).
  [[nodiscard]] bool WaitHandled(std::chrono::milliseconds limit) const;
  // Wakes the receiver thread and waits until a pass of its loop that began after this call
  // (so its transfer tick saw everything done before it) has come back for the next
  // datagram, with every queued datagram handled. False when `limit` passed first.
  [[nodiscard]] bool WaitFreshPass(std::chrono::milliseconds limit);

  std::vector<SentDatagram> Sent() const;
  // The kept sent datagrams, which are forgotten (sent_count keeps counting).
  std::vector<SentDatagram> TakeSent();
  uint64_t sent_count() const;
  uint64_t dropped_count() const;
  bool is_open() const;

  net::TransportOpening Open(const net::EndpointConfig& config) override;
  int64_t Send(int32_t handle, const uint8_t* data, std::size_t size, const Ipv4Address& address,
               uint16_t port) override;
  int64_t Receive(int32_t handle, uint8_t* buffer, std::size_t capacity, net::SourceAddress* from,
                  int timeout_ms) override;
  void Wake() override;
  void Close(int32_t handle) override;

 private:
  struct Waiting {
    std::vector<uint8_t> bytes;
    net::SourceAddress from;
  };

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  Peer peer_;
  net::OpenStatus open_status_ = net::OpenStatus::kOpen;
  int32_t handle_ = -1;  // -1: closed
  int32_t next_handle_ = 1;
  std::deque<Waiting> queue_;
  uint64_t taken_ = 0;    // datagrams the receiver thread took
  uint64_t handled_ = 0;  // of those, the ones it is done with (it asked for the next)
  bool woken_ = false;
  uint64_t returns_ = 0;        // Receive calls that returned, for whatever reason
  uint64_t entered_after_ = 0;  // returns_ when the latest Receive call began
  std::vector<SentDatagram> sent_;
  uint64_t sent_count_ = 0;
  uint64_t dropped_ = 0;
};

}  // namespace linkprobe::support
