// Stop requests on Windows: a console control handler latches the first one and sets an
// event. Ctrl-C and Ctrl-Break leave the process running, so its loop ends it; after the
// console closes (or logoff, shutdown) Windows ends the process as soon as the handler
// returns, so the handler first waits, bounded, for the StopSignal to be destroyed.
#include <windows.h>

#include <atomic>

#include "platform/stop_signal.h"

namespace linkprobe::platform {
namespace {

constexpr DWORD kCloseWaitMs = 5000;

std::atomic<int> g_first_signal{0};

// Created once and never closed: a handler may still wait on them while the program ends.
struct Events {
  HANDLE requested = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
};
const Events& TheEvents() {
  static const Events events;
  return events;
}

BOOL WINAPI LatchStop(DWORD type) {
  const int signal = type == CTRL_C_EVENT ? SIGINT : SIGTERM;
  int none = 0;
  g_first_signal.compare_exchange_strong(none, signal);
  SetEvent(TheEvents().requested);
  if (type == CTRL_CLOSE_EVENT || type == CTRL_LOGOFF_EVENT || type == CTRL_SHUTDOWN_EVENT) {
    WaitForSingleObject(TheEvents().done, kCloseWaitMs);
  }
  return TRUE;
}

}  // namespace

StopSignal::StopSignal(bool /*hangup_stops*/) {
  g_first_signal.store(0);
  ResetEvent(TheEvents().requested);
  ResetEvent(TheEvents().done);
  installed_ = SetConsoleCtrlHandler(LatchStop, TRUE) != 0;
}

StopSignal::~StopSignal() {
  if (installed_) SetConsoleCtrlHandler(LatchStop, FALSE);
  SetEvent(TheEvents().done);
}

int StopSignal::received() const {
  return g_first_signal.load();
}

int StopSignal::Wait(int timeout_ms) const {
  if (received() == 0) {
    WaitForSingleObject(TheEvents().requested,
                        timeout_ms < 0 ? INFINITE : static_cast<DWORD>(timeout_ms));
  }
  return received();
}

intptr_t StopSignal::wake_handle() const {
  return reinterpret_cast<intptr_t>(TheEvents().requested);
}

void StopSignal::Drain() {
  ResetEvent(TheEvents().requested);
}

StopSignalsKeptFromNewThreads::StopSignalsKeptFromNewThreads() = default;
StopSignalsKeptFromNewThreads::~StopSignalsKeptFromNewThreads() = default;

}  // namespace linkprobe::platform
