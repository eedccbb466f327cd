// The stop request of a long-running command, recorded by a signal handler (POSIX).
#include "cli/stop_signals.h"

namespace linkprobe::cli {
namespace {

constexpr int kSignals[2] = {SIGINT, SIGTERM};
volatile std::sig_atomic_t g_received = 0;
// The handlers to restore; one StopSignals at a time.
struct sigaction g_previous[2] = {};

extern "C" void RecordStop(int signal) {
  if (g_received == 0) g_received = signal;
}

}  // namespace

StopSignals::StopSignals() {
  g_received = 0;
  struct sigaction action = {};
  action.sa_handler = RecordStop;
  sigemptyset(&action.sa_mask);
  for (int i = 0; i < 2; ++i) sigaction(kSignals[i], &action, &g_previous[i]);
}

StopSignals::~StopSignals() {
  for (int i = 0; i < 2; ++i) sigaction(kSignals[i], &g_previous[i], nullptr);
}

int StopSignals::received() const {
  return g_received;
}

}  // namespace linkprobe::cli
