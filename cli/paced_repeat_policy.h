// Repeats for lossy links: the waiting page goes out again when the retransmission timer
// runs out (see retransmission_timer.h: the measured round trips set it, each repeat of the
// same page doubles it), instead of from the third whole second; the give-up rule stays 7
// seconds without progress.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

#include "cli/retransmission_timer.h"
#include "transfer/transfer_engine.h"

namespace linkprobe::cli {

class PacedRepeatPolicy final : public transfer::RepeatPolicy {
 public:
  using Duration = std::chrono::steady_clock::duration;
  using TimePoint = std::chrono::steady_clock::time_point;
  using NowFunction = std::function<TimePoint()>;

  // The floor with "auto"; the interval before any round trip is known; the longest wait
  // between two copies of a page, so that a few repeats fit before the give-up.
  static constexpr Duration kMinInterval = std::chrono::milliseconds(20);
  static constexpr Duration kInitialInterval = std::chrono::seconds(1);
  static constexpr Duration kMaxInterval = std::chrono::seconds(2);
  static constexpr int64_t kFailSeconds = 7;

  // `floor` is the user's --retry-after: the interval never goes below it (without it,
  // "auto": kMinInterval). It is a lower bound, not a cadence.
  explicit PacedRepeatPolicy(std::optional<Duration> floor, NowFunction now = {});

  // Window thread, before the transfer starts: a first round-trip measurement.
  void SeedRoundTrip(Duration round_trip);

  // Both run on the receiver thread.
  Action Decide(int64_t now, int64_t last_progress_time) override;
  void OnSent() override;
  // A quarter of the current interval (1 to 50 ms), so repeats go out close to on time.
  int MaxWaitMs() const override;

  // The current interval: the timer's, doubled for each repeat of the waiting page.
  Duration interval() const { return Duration(interval_.load(std::memory_order_relaxed)); }
  uint64_t repeats() const { return repeats_.load(std::memory_order_relaxed); }
  Duration smoothed_round_trip() const { return timer_.smoothed_round_trip(); }

 private:
  void Publish();

  NowFunction now_;
  RetransmissionTimer timer_;
  TimePoint last_send_{};
  bool have_send_ = false;
  int page_repeats_ = 0;  // repeats of the waiting page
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
