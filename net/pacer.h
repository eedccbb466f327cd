// The one pacer every datagram of the process goes through. Every request is a broadcast
// that wakes every device on the segment, and small bridges have small receive queues, so
// the tool's sending is held to a rate, and to it evenly:
// - a token bucket of a few datagrams (at most 10 ms worth) smooths bursts: after a quiet
//   spell at most that many leave back to back, then they leave at 1/rate intervals;
// - the times of the last `rate` sends are kept, and a send waits until the one `rate` sends
//   before it is a whole second old, so no one-second window ever holds more than `rate`.
// Each send's time is taken after it has been handed to the system, so the spacing holds for
// what reaches the wire, not only for when the pacer let it go.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

namespace linkprobe::net {

// Datagrams per second when nobody chose a rate: one every 5 ms. Each is a 288-byte
// broadcast that every bridge on the segment must take in and look at; 200 a second is about
// 0.6 Mbit/s, far below any link, and leaves a small bridge's CPU and its few-frame receive
// queue room for its own work. A dialog or a single-device command never comes near it.
inline constexpr double DEFAULT_SEND_RATE = 200.0;
// Bounds of a chosen rate: below one a second a single request would wait longer than any
// answer timeout; above it the record of the last second of sends would grow past 800 KB.
inline constexpr double MIN_SEND_RATE = 1.0;
inline constexpr double MAX_SEND_RATE = 1e5;

class Pacer {
 public:
  using Nanoseconds = int64_t;
  // The time now on a steady clock, and a wait of the given length (tests inject both).
  using NowFunction = std::function<Nanoseconds()>;
  using SleepFunction = std::function<void(Nanoseconds)>;

  // Without a rate (0) nothing waits. The real steady clock and sleep unless injected.
  explicit Pacer(double rate_per_second = 0, NowFunction now = {}, SleepFunction sleep = {});

  // 0 lifts the limit; other values are clamped to [MIN_SEND_RATE, MAX_SEND_RATE]. The
  // record of earlier sends starts afresh.
  void SetRate(double rate_per_second);
  double rate() const;
  // The datagrams the bucket lets out back to back after a quiet spell.
  int burst() const;

  // Waits for the datagram's turn, calls `send` (the one sendto), records the time after it
  // and returns what `send` returned. Sends from several threads are taken one at a time.
  int64_t Send(const std::function<int64_t()>& send);

 private:
  // Called with mutex_ held: sleeps until the bucket has a token and the send `rate` sends
  // back is a second old, then takes the token.
  void WaitTurn();

  NowFunction now_;
  SleepFunction sleep_;
  mutable std::mutex mutex_;  // everything below; held across a send so sends queue up
  double rate_ = 0;
  int burst_ = 1;
  double tokens_ = 0;
  Nanoseconds refilled_at_ = 0;
  std::size_t window_ = 0;           // sends allowed in any one second
  std::vector<Nanoseconds> recent_;  // ring of the last window_ send times
  std::size_t next_ = 0;             // the oldest entry of a full ring
};

// The pacer of this process: without a limit until a front end sets its rate.
Pacer& ProcessPacer();

}  // namespace linkprobe::net
