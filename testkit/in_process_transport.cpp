// The queue transport: a mutex, a condition variable and two counters that tell a waiting
// test when the receiver thread has finished with everything delivered.
#include "testkit/in_process_transport.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace linkprobe::support {

void InProcessTransport::SetPeer(Peer peer) {
  std::lock_guard lock(mutex_);
  peer_ = std::move(peer);
}

void InProcessTransport::SetOpenStatus(net::OpenStatus status) {
  std::lock_guard lock(mutex_);
  open_status_ = status;
}

bool InProcessTransport::Deliver(const uint8_t* data, std::size_t size,
                                 const net::SourceAddress& from) {
  {
    std::lock_guard lock(mutex_);
    if (queue_.size() >= kQueueLimit) {
      ++dropped_;
      return false;
    }
    queue_.push_back(Waiting{std::vector<uint8_t>(data, data + size), from});
  }
  changed_.notify_all();
  return true;
}

bool InProcessTransport::WaitHandled(std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [&] { return queue_.empty() && handled_ == taken_; });
}

bool InProcessTransport::WaitFreshPass(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  // A Receive that returns after this point ends the pass under way; the one begun after
  // that return belongs to a pass that started after this call.
  const uint64_t returned = returns_;
  woken_ = true;
  changed_.notify_all();
  return changed_.wait_for(lock, limit, [&] {
    return entered_after_ > returned && queue_.empty() && handled_ == taken_;
  });
}

std::vector<SentDatagram> InProcessTransport::TakeSent() {
  std::lock_guard lock(mutex_);
  return std::exchange(sent_, {});
}

std::vector<SentDatagram> InProcessTransport::Sent() const {
  std::lock_guard lock(mutex_);
  return sent_;
}

uint64_t InProcessTransport::sent_count() const {
  std::lock_guard lock(mutex_);
  return sent_count_;
}

uint64_t InProcessTransport::dropped_count() const {
  std::lock_guard lock(mutex_);
  return dropped_;
}

bool InProcessTransport::is_open() const {
  std::lock_guard lock(mutex_);
  return handle_ >= 0;
}

net::TransportOpening InProcessTransport::Open(const net::EndpointConfig&) {
  std::lock_guard lock(mutex_);
  net::TransportOpening opening;
  opening.status = open_status_;
  if (open_status_ == net::OpenStatus::kNoSocket) return opening;
  // A new handle each time, so a call with the handle of an earlier opening fails.
  handle_ = next_handle_++;
  queue_.clear();
  taken_ = handled_ = 0;
  returns_ = entered_after_ = 0;
  woken_ = false;
  opening.handle = handle_;
  opening.local_port = kLocalPort;
  return opening;
}

int64_t InProcessTransport::Send(int32_t handle, const uint8_t* data, std::size_t size,
                                 const Ipv4Address& address, uint16_t port) {
  Peer peer;
  SentDatagram sent{std::vector<uint8_t>(data, data + size), address, port};
  {
    std::lock_guard lock(mutex_);
    if (handle < 0 || handle != handle_) return -1;
    ++sent_count_;
    if (sent_.size() < kSentLimit) sent_.push_back(sent);
    peer = peer_;
  }
  if (peer) peer(sent);
  return static_cast<int64_t>(size);
}

int64_t InProcessTransport::Receive(int32_t handle, uint8_t* buffer, std::size_t capacity,
                                    net::SourceAddress* from, int timeout_ms) {
  std::unique_lock lock(mutex_);
  if (handle < 0 || handle != handle_) return -1;
  // Back for the next datagram: the one taken before is handled.
  handled_ = taken_;
  entered_after_ = returns_;
  changed_.notify_all();
  changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                    [&] { return woken_ || !queue_.empty() || handle_ != handle; });
  ++returns_;
  if (woken_) {
    woken_ = false;
    return 0;
  }
  if (queue_.empty() || handle_ != handle) return 0;
  Waiting next = std::move(queue_.front());
  queue_.pop_front();
  ++taken_;
  if (!next.bytes.empty()) {
    std::memcpy(buffer, next.bytes.data(), std::min(capacity, next.bytes.size()));
  }
  if (from != nullptr) *from = next.from;
  return static_cast<int64_t>(next.bytes.size());
}

void InProcessTransport::Wake() {
  {
    std::lock_guard lock(mutex_);
    woken_ = true;
  }
  changed_.notify_all();
}

void InProcessTransport::Close(int32_t handle) {
  {
    std::lock_guard lock(mutex_);
    if (handle != handle_) return;
    handle_ = -1;
    queue_.clear();
    handled_ = taken_;
  }
  changed_.notify_all();
}

}  // namespace linkprobe::support
