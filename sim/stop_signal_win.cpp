// Stop requests on Windows: a console control handler (Ctrl-C, Ctrl-Break, the console
// window closing, logoff, shutdown) wakes the main thread, which stops the simulator.
#include <windows.h>

#include "sim/stop_signal.h"

namespace linkprobe::sim {
namespace {

HANDLE g_requested = nullptr;
HANDLE g_done = nullptr;

BOOL WINAPI OnControl(DWORD type) {
  SetEvent(g_requested);
  // After Ctrl-C and Ctrl-Break the process goes on and its main thread ends it. After the
  // others Windows ends the process as soon as this returns: wait (bounded) for the clean
  // stop first.
  if (type == CTRL_CLOSE_EVENT || type == CTRL_LOGOFF_EVENT || type == CTRL_SHUTDOWN_EVENT) {
    WaitForSingleObject(g_done, 5000);
  }
  return TRUE;
}

}  // namespace

void HoldStopRequests() {
  g_requested = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  g_done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  SetConsoleCtrlHandler(OnControl, TRUE);
}

void WaitForStopRequest() {
  WaitForSingleObject(g_requested, INFINITE);
}

void StopDone() {
  SetEvent(g_done);
}

}  // namespace linkprobe::sim
