// Waiting for a condition with a deadline, instead of a sleep that hopes.
#pragma once

#include <chrono>
#include <functional>

namespace linkprobe::support {

// Checks `done` until it holds or `timeout` has passed, and returns whether it held. Between
// checks it calls `between`, which should block a little while it lets things happen (take a
// message from a queue, run an event loop); without one it sleeps 5 ms.
bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout,
             const std::function<void()>& between = {});

}  // namespace linkprobe::support
