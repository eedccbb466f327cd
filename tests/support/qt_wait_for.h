// WaitFor for tests with a Qt event loop: the loop runs between the checks, so that posted
// replies, timers and signals are handled while the test waits.
#pragma once

#include <functional>

namespace linkprobe::support::qt {

// Runs this thread's event loop until `done` holds or `timeout_ms` passes; whether it held.
bool WaitFor(const std::function<bool()>& done, int timeout_ms = 3000);

}  // namespace linkprobe::support::qt
