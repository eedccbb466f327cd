// The stop request of a long-running command, recorded by a console control handler
// (Windows): Ctrl-C counts as SIGINT, Ctrl-Break and the console closing as SIGTERM.
#include "cli/stop_signals.h"

#include <windows.h>

#include <atomic>

namespace linkprobe::cli {
namespace {

std::atomic<int> g_received{0};

BOOL WINAPI RecordStop(DWORD event) {
  const int signal = event == CTRL_C_EVENT ? SIGINT : SIGTERM;
  int none = 0;
  g_received.compare_exchange_strong(none, signal);
  // Closing the console ends the process once the handler returns; the others are handled.
  return event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT;
}

}  // namespace

StopSignals::StopSignals() {
  g_received = 0;
  SetConsoleCtrlHandler(RecordStop, TRUE);
}

StopSignals::~StopSignals() {
  SetConsoleCtrlHandler(RecordStop, FALSE);
}

int StopSignals::received() const {
  return g_received.load();
}

}  // namespace linkprobe::cli
