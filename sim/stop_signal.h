// How linkprobe-sim learns that it should stop: SIGINT or SIGTERM on POSIX systems, Ctrl-C,
// Ctrl-Break or the console closing on Windows (stop_signal_posix.cpp, stop_signal_win.cpp).
#pragma once

namespace linkprobe::sim {

// Call before any thread exists: from here on the stop requests are held for
// WaitForStopRequest() instead of ending the program.
void HoldStopRequests();

// Blocks until a stop is requested.
void WaitForStopRequest();

// Tells a waiting stop request that the program has stopped cleanly.
void StopDone();

}  // namespace linkprobe::sim
