// The process's send pacer: a small token bucket for smoothness and the last second of send
// times for the hard bound.
#include "net/pacer.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

namespace linkprobe::net {
namespace {

constexpr Pacer::Nanoseconds kSecond = 1'000'000'000;
// The bucket holds at most this share of a second's datagrams.
constexpr double kBurstSeconds = 0.010;

Pacer::Nanoseconds SteadyNow() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void SteadySleep(Pacer::Nanoseconds ns) {
  std::this_thread::sleep_for(std::chrono::nanoseconds(ns));
}

}  // namespace

Pacer::Pacer(double rate_per_second, NowFunction now, SleepFunction sleep)
    : now_(now ? std::move(now) : NowFunction(SteadyNow)),
      sleep_(sleep ? std::move(sleep) : SleepFunction(SteadySleep)) {
  SetRate(rate_per_second);
}

void Pacer::SetRate(double rate_per_second) {
  std::lock_guard lock(mutex_);
  // NaN and anything not positive lift the limit.
  rate_ = rate_per_second > 0 ? std::clamp(rate_per_second, MIN_SEND_RATE, MAX_SEND_RATE) : 0;
  recent_ = {};
  window_ = 0;
  next_ = 0;
  if (rate_ == 0) return;
  burst_ = std::max(1, static_cast<int>(std::floor(rate_ * kBurstSeconds)));
  // A fractional rate allows its whole part in a second: 2.5 a second keeps 2 in any second.
  window_ = static_cast<std::size_t>(std::floor(rate_));
  recent_.reserve(window_);
  tokens_ = burst_;
  refilled_at_ = now_();
}

double Pacer::rate() const {
  std::lock_guard lock(mutex_);
  return rate_;
}

int Pacer::burst() const {
  std::lock_guard lock(mutex_);
  return rate_ == 0 ? 0 : burst_;
}

void Pacer::WaitTurn() {
  for (;;) {
    const Nanoseconds now = now_();
    if (now > refilled_at_) {
      tokens_ = std::min<double>(burst_, tokens_ + static_cast<double>(now - refilled_at_) * rate_ /
                                                       static_cast<double>(kSecond));
      refilled_at_ = now;
    }
    Nanoseconds wait = 0;
    if (tokens_ < 1) {
      wait =
          static_cast<Nanoseconds>(std::ceil((1 - tokens_) * static_cast<double>(kSecond) / rate_));
      wait = std::max<Nanoseconds>(wait, 1);
    }
    if (recent_.size() == window_) {
      wait = std::max(wait, recent_[next_] + kSecond - now);
    }
    if (wait <= 0) {
      tokens_ -= 1;
      return;
    }
    sleep_(wait);
  }
}

int64_t Pacer::Send(const std::function<int64_t()>& send) {
  std::unique_lock lock(mutex_);
  if (rate_ == 0) {
    lock.unlock();
    return send();
  }
  WaitTurn();
  const int64_t result = send();
  const Nanoseconds sent_at = now_();
  if (recent_.size() < window_) {
    recent_.push_back(sent_at);
  } else {
    recent_[next_] = sent_at;
    next_ = (next_ + 1) % recent_.size();
  }
  return result;
}

Pacer& ProcessPacer() {
  static Pacer pacer;
  return pacer;
}

}  // namespace linkprobe::net
