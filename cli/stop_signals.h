// SIGINT and SIGTERM (on Windows: Ctrl-C as SIGINT; Ctrl-Break and closing the console as
// SIGTERM) as a request to stop a command that runs until told to (discover
// --watch): the handler only records the signal, and the command's loop, which looks at least
// every 50 ms, ends through its ordinary path (sockets closed, the last state printed).
#pragma once

#include <csignal>

namespace linkprobe::cli {

class StopSignals final {
 public:
  // Installs the handlers; at most one instance at a time.
  StopSignals();
  ~StopSignals();  // restores the previous handlers
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // The first signal received since construction, 0 while none has come.
  int received() const;
};

}  // namespace linkprobe::cli
