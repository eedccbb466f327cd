// The retransmission timer of the command line's requests and page repeats, of the usual kind
// for datagram protocols: the measured round trips set it (a smoothed round trip and its
// variation), each repeat of the same request doubles it, and it never goes below a floor
// (the user's --retry-after, or a default) or above a ceiling.
//
//   interval = clamp(srtt + max(G, 4 * rttvar), floor, ceiling), before any sample: initial
//   after n repeats of the same request: min(interval * 2^n, ceiling)
//
// G (10 ms) is the granularity of the loops that wait for answers: a steady device must not be
// repeated because its round trips vary by less than that.
//
// Only a request that went out once gives a sample: the answer to a repeated one cannot say
// which copy it answers.
#pragma once

#include <chrono>

namespace linkprobe::cli {

class RetransmissionTimer {
 public:
  using Duration = std::chrono::steady_clock::duration;
  static constexpr Duration kGranularity = std::chrono::milliseconds(10);

  // `ceiling` below `floor` is raised to it: a floor the user asked for always holds.
  RetransmissionTimer(Duration floor, Duration initial, Duration ceiling);

  // One round trip of a request that went out once.
  void Sample(Duration round_trip);

  // How long to wait for an answer after the request's `repeats`-th repeat (0: after the
  // first send).
  Duration Interval(int repeats = 0) const;

  bool has_sample() const { return has_sample_; }
  Duration smoothed_round_trip() const { return srtt_; }
  Duration round_trip_variation() const { return rttvar_; }
  Duration floor() const { return floor_; }

 private:
  Duration floor_;
  Duration initial_;
  Duration ceiling_;
  bool has_sample_ = false;
  Duration srtt_{};
  Duration rttvar_{};
};

}  // namespace linkprobe::cli
