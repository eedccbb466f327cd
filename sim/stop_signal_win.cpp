// Stop requests on Windows: a console control handler (Ctrl-C, Ctrl-Break, the console
// window closing, logoff, shutdown) wakes the main thread and, as Windows ends the process
// when the handler returns, waits a little for the clean stop.
#include <windows.h>

#include "sim/stop_signal.h"

namespace linkprobe::sim {
namespace {

HANDLE g_requested = nullptr;
HANDLE g_done = nullptr;

BOOL WINAPI OnControl(DWORD) {
  SetEvent(g_requested);
  WaitForSingleObject(g_done, 5000);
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
