// Waiting for a condition with a deadline.
#include "tests/support/wait_for.h"

#include <thread>

namespace linkprobe::support {

// Polls a condition until it holds or a steady-clock deadline passes. The condition is tested
// before the clock, so even a zero timeout checks it once, and a last check follows the final
// pause.
bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout,
             const std::function<void()>& between) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    if (between) {
      between();
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  return true;
}

}  // namespace linkprobe::support
