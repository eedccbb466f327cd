// A request to stop a program that runs until told to: SIGINT and SIGTERM (and SIGHUP when
// asked) on POSIX systems; on Windows Ctrl-C as SIGINT, and Ctrl-Break, the console closing,
// logoff and shutdown as SIGTERM. The handler only latches the first signal and wakes whoever
// waits, so the program ends through its ordinary path (sockets closed, last state printed).
// One half per platform: stop_signal_posix.cpp, stop_signal_win.cpp.
#pragma once

#include <csignal>
#include <cstdint>

namespace linkprobe::platform {

class StopSignal final {
 public:
  // Installs the handlers; at most one instance at a time. `hangup_stops` adds SIGHUP (POSIX
  // only; Windows has no such signal).
  explicit StopSignal(bool hangup_stops = false);
  // Restores the previous handlers. On Windows, a console that is closing waits (bounded) for
  // this, so whatever the program does before it ends still happens.
  ~StopSignal();
  StopSignal(const StopSignal&) = delete;
  StopSignal& operator=(const StopSignal&) = delete;

  // The first signal received since construction, 0 while none has come.
  int received() const;

  // Blocks until a signal has come or `timeout_ms` passed (-1: without limit); returns
  // received(). An interrupted wait is resumed, not taken for a stop.
  int Wait(int timeout_ms = -1) const;

  // What a poll-based loop waits on beside its own handles: on POSIX a descriptor that turns
  // readable when a signal comes (for poll or a socket notifier), on Windows an event HANDLE.
  // It stays ready until Drain().
  intptr_t wake_handle() const;
  // Clears the wake-up so the handle is not ready until the next signal; received() keeps
  // the first signal.
  void Drain();

 private:
  bool installed_ = false;
};

// Keeps the stop signals away from the threads started while it lives, so their system calls
// are never interrupted and the thread that owns the StopSignal alone runs the handler (POSIX:
// blocked in the calling thread, which new threads inherit, and unblocked at the end; a signal
// that came meanwhile is handled then). On Windows the console handler has a thread of its
// own, and this does nothing.
class StopSignalsKeptFromNewThreads final {
 public:
  StopSignalsKeptFromNewThreads();
  ~StopSignalsKeptFromNewThreads();
  StopSignalsKeptFromNewThreads(const StopSignalsKeptFromNewThreads&) = delete;
  StopSignalsKeptFromNewThreads& operator=(const StopSignalsKeptFromNewThreads&) = delete;
};

}  // namespace linkprobe::platform
