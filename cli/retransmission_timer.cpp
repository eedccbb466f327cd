#include "cli/retransmission_timer.h"

#include <algorithm>

namespace linkprobe::cli {

RetransmissionTimer::RetransmissionTimer(Duration floor, Duration initial, Duration ceiling)
    : floor_(floor), initial_(initial), ceiling_(std::max(ceiling, floor)) {}

void RetransmissionTimer::Sample(Duration round_trip) {
  round_trip = std::max(round_trip, Duration::zero());
  if (!has_sample_) {
    srtt_ = round_trip;
    rttvar_ = round_trip / 2;
    has_sample_ = true;
    return;
  }
  const Duration deviation = srtt_ > round_trip ? srtt_ - round_trip : round_trip - srtt_;
  rttvar_ = (rttvar_ * 3 + deviation) / 4;
  srtt_ = (srtt_ * 7 + round_trip) / 8;
}

RetransmissionTimer::Duration RetransmissionTimer::Interval(int repeats) const {
  Duration base = initial_;
  if (has_sample_) {
    base = srtt_ + std::max<Duration>(kGranularity, rttvar_ * 4);
  }
  Duration interval = std::clamp(base, floor_, ceiling_);
  for (int i = 0; i < repeats && interval < ceiling_; ++i)
    interval = std::min(interval * 2, ceiling_);
  return interval;
}

}  // namespace linkprobe::cli
