// POSIX signals into the event loop through a self-pipe.
#include "ui/quit_signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace linkprobe::ui {

namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Read and written by the handler: lock-free atomics are safe to touch there.
std::atomic<int> g_write_end{-1};
std::atomic<int> g_first_signal{0};
static_assert(std::atomic<int>::is_always_lock_free);

void OnQuitSignal(int signal) {
  const int saved_errno = errno;
  int none = 0;
  g_first_signal.compare_exchange_strong(none, signal);
  const int fd = g_write_end.load();
  if (fd >= 0) {
    // One byte wakes the reader; when the pipe is full a wake-up is pending already.
    const unsigned char byte = static_cast<unsigned char>(signal);
    [[maybe_unused]] const ssize_t written = ::write(fd, &byte, 1);
  }
  errno = saved_errno;
}

}  // namespace

QuitSignals::QuitSignals(QObject* parent) : QObject(parent) {
  if (::pipe2(pipe_, O_CLOEXEC | O_NONBLOCK) != 0) {
    // Without the pipe the signals keep their default action, which still ends the program.
    pipe_[0] = pipe_[1] = -1;
    return;
  }
  notifier_ = std::make_unique<QSocketNotifier>(pipe_[0], QSocketNotifier::Read);
  connect(notifier_.get(), &QSocketNotifier::activated, this, [this] { Drain(); });
  g_first_signal.store(0);
  g_write_end.store(pipe_[1]);
  struct sigaction action = {};
  action.sa_handler = OnQuitSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (std::size_t i = 0; i < std::size(kSignals); ++i) {
    ::sigaction(kSignals[i], &action, &previous_[i]);
  }
  installed_ = true;
}

QuitSignals::~QuitSignals() {
  if (installed_) {
    for (std::size_t i = 0; i < std::size(kSignals); ++i) {
      ::sigaction(kSignals[i], &previous_[i], nullptr);
    }
  }
  g_write_end.store(-1);
  notifier_.reset();
  for (int& fd : pipe_) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
}

int QuitSignals::received() const {
  return g_first_signal.load();
}

void QuitSignals::Drain() {
  // The pipe holds at most a few bytes per signal; read what is there and stop.
  unsigned char buffer[64];
  for (int round = 0; round < 16; ++round) {
    const ssize_t n = ::read(pipe_[0], buffer, sizeof buffer);
    if (n < static_cast<ssize_t>(sizeof buffer)) break;
  }
  const int signal = received();
  if (signal != 0) emit Received(signal);
}

}  // namespace linkprobe::ui
