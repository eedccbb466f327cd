// Stop requests on POSIX systems: SIGINT and SIGTERM, blocked in every thread and taken by
// the main thread with sigwait.
#include <pthread.h>

#include <csignal>

#include "sim/stop_signal.h"

namespace linkprobe::sim {
namespace {

sigset_t StopSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  return signals;
}

}  // namespace

void HoldStopRequests() {
  // Blocked before any thread exists, so every thread inherits the mask.
  const sigset_t signals = StopSignals();
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}

void WaitForStopRequest() {
  const sigset_t signals = StopSignals();
  int signal_number = 0;
  sigwait(&signals, &signal_number);
}

void StopDone() {}

}  // namespace linkprobe::sim
