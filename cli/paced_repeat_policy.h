// Repeats for lossy links: the waiting page goes out again after a short interval instead of
// from the third whole second, while the give-up rule stays 7 seconds without progress.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

#include "transfer/transfer_engine.h"

namespace linkprobe::cli {

class PacedRepeatPolicy final : public transfer::RepeatPolicy {
 public:
  using Duration = std::chrono::steady_clock::duration;
  using TimePoint = std::chrono::steady_clock::time_point;
  using NowFunction = std::function<TimePoint()>;

  static constexpr Duration kMinInterval = std::chrono::milliseconds(20);
  static constexpr int kRoundTripFactor = 4;
  static constexpr int64_t kFailSeconds = 7;

  // With `fixed_interval` the waiting page is repeated at that interval; without it
  // ("auto") at kRoundTripFactor round trips, at least kMinInterval, following the round
  // trips measured while pages go out.
  explicit PacedRepeatPolicy(std::optional<Duration> fixed_interval, NowFunction now = {});

  // Window thread, before the transfer starts: a first round-trip measurement.
  void SeedRoundTrip(Duration round_trip);

  // Both run on the receiver thread.
  Action Decide(int64_t now, int64_t last_progress_time) override;
  void OnSent() override;
  // A quarter of the repeat interval (1 to 50 ms), so repeats go out close to on time.
  int MaxWaitMs() const override;

  Duration interval() const { return Duration(interval_.load(std::memory_order_relaxed)); }
  uint64_t repeats() const { return repeats_.load(std::memory_order_relaxed); }
  Duration smoothed_round_trip() const { return srtt_; }

  bool adaptive() const { return adaptive_; }

 private:
  void SetIntervalFromRoundTrip();

  NowFunction now_;
  bool adaptive_;
  Duration srtt_{};
  TimePoint last_send_{};
  bool have_send_ = false;
  bool repeated_since_send_ = false;
  bool repeat_pending_ = false;
  std::atomic<Duration::rep> interval_;
  std::atomic<uint64_t> repeats_{0};
};

// Parses the --retry-after value: "auto" or a whole number of milliseconds (1..60000).
struct RetryAfter {
  bool automatic = false;
  std::chrono::milliseconds interval{0};
};
[[nodiscard]] bool ParseRetryAfter(const std::string& text, RetryAfter* out);

}  // namespace linkprobe::cli
