// The headless message queue.
#include "net/message_sink.h"

namespace linkprobe::net {

void QueueSink::PostMessage(uint32_t message, uint64_t wparam, int64_t lparam) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back(Message{message, wparam, lparam});
  }
  cv_.notify_one();
}

std::optional<Message> QueueSink::Wait(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (!cv_.wait_for(lock, timeout, [this] { return !queue_.empty(); })) return std::nullopt;
  Message m = queue_.front();
  queue_.pop_front();
  return m;
}

std::optional<Message> QueueSink::TryPop() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (queue_.empty()) return std::nullopt;
  Message m = queue_.front();
  queue_.pop_front();
  return m;
}

std::size_t QueueSink::size() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return queue_.size();
}

}  // namespace linkprobe::net
