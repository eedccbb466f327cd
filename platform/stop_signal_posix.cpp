// Stop signals on POSIX systems: a handler latches the first one and writes a byte into a
// self-pipe, whose read end wakes poll-based loops and the dialog's socket notifier.
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <iterator>

#include "platform/stop_signal.h"

namespace linkprobe::platform {
namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr std::size_t kAlwaysHandled = 2;  // SIGHUP only when asked

// Touched by the handler: lock-free atomics are safe there.
std::atomic<int> g_first_signal{0};
std::atomic<int> g_write_end{-1};
static_assert(std::atomic<int>::is_always_lock_free);

// The pipe and the handlers to restore; one StopSignal at a time.
int g_pipe[2] = {-1, -1};
struct sigaction g_previous[std::size(kSignals)] = {};
std::size_t g_handled = 0;

extern "C" void LatchStop(int signal) {
  const int saved_errno = errno;
  int none = 0;
  g_first_signal.compare_exchange_strong(none, signal);
  const int fd = g_write_end.load();
  if (fd >= 0) {
    // One byte wakes the reader; when the pipe is full a wake-up is pending already.
    const unsigned char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(fd, &byte, 1);
  }
  errno = saved_errno;
}

sigset_t StopSignalSet() {
  sigset_t set;
  sigemptyset(&set);
  for (const int signal : kSignals) sigaddset(&set, signal);
  return set;
}

}  // namespace

StopSignal::StopSignal(bool hangup_stops) {
  g_first_signal.store(0);
  // Without the pipe the latch still works; only the wake-up of a blocked loop is missing,
  // and Wait() falls back to looking at the latch in short steps.
  if (::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) g_pipe[0] = g_pipe[1] = -1;
  g_write_end.store(g_pipe[1]);
  struct sigaction action = {};
  action.sa_handler = LatchStop;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  g_handled = hangup_stops ? std::size(kSignals) : kAlwaysHandled;
  for (std::size_t i = 0; i < g_handled; ++i) ::sigaction(kSignals[i], &action, &g_previous[i]);
  installed_ = true;
}

StopSignal::~StopSignal() {
  if (!installed_) return;
  for (std::size_t i = 0; i < g_handled; ++i) ::sigaction(kSignals[i], &g_previous[i], nullptr);
  g_write_end.store(-1);
  for (int& fd : g_pipe) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
}

int StopSignal::received() const {
  return g_first_signal.load();
}

int StopSignal::Wait(int timeout_ms) const {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    if (const int signal = received(); signal != 0) return signal;
    int step = -1;
    if (timeout_ms >= 0) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return received();
      step = static_cast<int>(left);
    }
    if (g_pipe[0] < 0) {
      // No pipe to wait on: look again every 50 ms.
      step = step < 0 || step > 50 ? 50 : step;
      ::poll(nullptr, 0, step);
      continue;
    }
    pollfd p{g_pipe[0], POLLIN, 0};
    ::poll(&p, 1, step);  // EINTR and readiness alike lead back to the latch
  }
}

intptr_t StopSignal::wake_handle() const {
  return g_pipe[0];
}

void StopSignal::Drain() {
  if (g_pipe[0] < 0) return;
  // The pipe holds at most a few bytes per signal; read what is there and stop.
  unsigned char buffer[64];
  for (int round = 0; round < 16; ++round) {
    if (::read(g_pipe[0], buffer, sizeof buffer) < static_cast<ssize_t>(sizeof buffer)) break;
  }
}

StopSignalsKeptFromNewThreads::StopSignalsKeptFromNewThreads() {
  const sigset_t set = StopSignalSet();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

StopSignalsKeptFromNewThreads::~StopSignalsKeptFromNewThreads() {
  const sigset_t set = StopSignalSet();
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

}  // namespace linkprobe::platform
