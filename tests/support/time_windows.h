// Counting events in sliding time windows, for checks of a rate.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

namespace linkprobe::support {

// The most of `sorted_times` (ascending) that any half-open window [t, t + span) holds.
template <typename Time>
std::size_t MostInWindow(const std::vector<Time>& sorted_times, Time span) {
  std::size_t most = 0;
  std::size_t first = 0;
  for (std::size_t last = 0; last < sorted_times.size(); ++last) {
    while (sorted_times[last] - sorted_times[first] >= span) ++first;
    most = std::max(most, last - first + 1);
  }
  return most;
}

}  // namespace linkprobe::support
