// How the receiver thread reaches the window thread: posted (message, wParam, lParam)
// triples, delivered in the order posted. The dialog posts them as Qt events; tests and the
// command-line front end use QueueSink.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>

namespace linkprobe::net {

inline constexpr uint32_t WM_NET_REPLY = 1124;         // a reply waits in the slots
inline constexpr uint32_t WM_FILE_PROGRESS = 1125;     // lParam 0: page accepted, -1: failed
inline constexpr uint32_t WM_REPLY_UNVERIFIED = 1126;  // wParam command, lParam argument

struct Message {
  uint32_t message = 0;
  uint64_t wparam = 0;
  int64_t lparam = 0;
};

class MessageSink {
 public:
  virtual ~MessageSink() = default;
  // Thread-safe; never blocks for long and never calls back into the poster.
  virtual void PostMessage(uint32_t message, uint64_t wparam, int64_t lparam) = 0;
};

// A thread-safe FIFO of posted messages with a timed wait.
class QueueSink final : public MessageSink {
 public:
  void PostMessage(uint32_t message, uint64_t wparam, int64_t lparam) override;
  // The oldest message, waiting at most `timeout`; nullopt on time-out.
  std::optional<Message> Wait(std::chrono::milliseconds timeout);
  std::optional<Message> TryPop();
  std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<Message> queue_;
};

}  // namespace linkprobe::net
