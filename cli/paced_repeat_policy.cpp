// Paced repeats with a round-trip estimate taken from the page sends themselves.
#include "cli/paced_repeat_policy.h"

#include <algorithm>
#include <charconv>

namespace linkprobe::cli {

PacedRepeatPolicy::PacedRepeatPolicy(std::optional<Duration> floor, NowFunction now)
    : now_(now ? std::move(now) : NowFunction([] { return std::chrono::steady_clock::now(); })),
      timer_(floor.value_or(kMinInterval), kInitialInterval, kMaxInterval),
      interval_(timer_.Interval().count()) {}

void PacedRepeatPolicy::SeedRoundTrip(Duration round_trip) {
  timer_.Sample(round_trip);
  Publish();
}

void PacedRepeatPolicy::Publish() {
  interval_.store(timer_.Interval(page_repeats_).count(), std::memory_order_relaxed);
}

transfer::RepeatPolicy::Action PacedRepeatPolicy::Decide(int64_t now, int64_t last_progress_time) {
  // Whole seconds compared unsigned, as the default rule does: a clock set back fails.
  const uint64_t elapsed = static_cast<uint64_t>(now - last_progress_time);
  if (elapsed >= static_cast<uint64_t>(kFailSeconds)) return Action::kFail;
  const TimePoint t = now_();
  if (!have_send_) {
    // The first send went out without a report: start timing from here.
    last_send_ = t;
    have_send_ = true;
    return Action::kWait;
  }
  if (t - last_send_ < interval()) return Action::kWait;
  // The engine sends the waiting page on kRepeat and reports it through OnSent; time from
  // here as well, so that a repeat that is not reported still waits a whole interval. The
  // next copy of the same page waits twice as long.
  last_send_ = t;
  repeat_pending_ = true;
  ++page_repeats_;
  Publish();
  repeats_.fetch_add(1, std::memory_order_relaxed);
  return Action::kRepeat;
}

int PacedRepeatPolicy::MaxWaitMs() const {
  const auto quarter =
      std::chrono::duration_cast<std::chrono::milliseconds>(interval() / 4).count();
  return static_cast<int>(std::clamp<int64_t>(quarter, 1, 50));
}

void PacedRepeatPolicy::OnSent() {
  const TimePoint t = now_();
  if (repeat_pending_) {
    repeat_pending_ = false;
  } else {
    // A fresh page goes out on the acknowledgement of the one before. When that one went
    // out once, the gap is one round trip (send, device, acknowledgement); after a repeat it
    // says nothing, as the acknowledgement may answer either copy.
    if (have_send_ && page_repeats_ == 0) timer_.Sample(t - last_send_);
    page_repeats_ = 0;
    Publish();
  }
  last_send_ = t;
  have_send_ = true;
}

bool ParseRetryAfter(const std::string& text, RetryAfter* out) {
  if (text == "auto") {
    out->automatic = true;
    return true;
  }
  unsigned ms = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, ms);
  if (text.empty() || ec != std::errc() || ptr != end || ms < 1 || ms > 60000) return false;
  out->automatic = false;
  out->interval = std::chrono::milliseconds(ms);
  return true;
}

}  // namespace linkprobe::cli
