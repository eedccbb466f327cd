// Child processes for tests and benchmarks. Children on pipes are started with posix_spawn
// (no code of ours runs between fork and exec, which keeps the sanitizer builds out of the
// child); a child on a terminal needs a new session first, so it is forked.
#include "testkit/process.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

extern char** environ;

namespace linkprobe::support {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

milliseconds Left(Clock::time_point deadline) {
  return std::max(milliseconds(0),
                  std::chrono::duration_cast<milliseconds>(deadline - Clock::now()));
}

void SetNonBlocking(int fd) {
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Writes without letting a reader that has gone raise SIGPIPE in this process.
ssize_t WriteQuietly(int fd, const char* data, std::size_t size) {
  sigset_t pipe_set;
  sigset_t old_set;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_set, &old_set);
  const ssize_t n = ::write(fd, data, size);
  const int write_errno = errno;
  if (n < 0 && write_errno == EPIPE) {
    const timespec zero{};
    sigtimedwait(&pipe_set, nullptr, &zero);
  }
  pthread_sigmask(SIG_SETMASK, &old_set, nullptr);
  errno = write_errno;
  return n;
}

// A pipe whose ends are closed on exec; false when none could be made.
bool MakePipe(int (&fds)[2]) {
  return ::pipe2(fds, O_CLOEXEC) == 0;
}

}  // namespace

Process::~Process() {
  KillAndReap();
  CloseAll();
}

bool Process::Start(const std::vector<std::string>& argv, const ProcessOptions& options) {
  if (pid_ > 0) {
    error_ = "already started";
    return false;
  }
  if (argv.empty()) {
    error_ = "no program";
    return false;
  }
  // Everything the child needs is prepared here, before it exists.
  std::vector<std::string> env_text;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view entry(*e);
    const std::string_view name = entry.substr(0, entry.find('='));
    const bool dropped = std::find(options.unset_env.begin(), options.unset_env.end(), name) !=
                             options.unset_env.end() ||
                         options.set_env.count(std::string(name)) != 0;
    if (!dropped) env_text.emplace_back(entry);
  }
  for (const auto& [name, value] : options.set_env) env_text.push_back(name + "=" + value);
  std::vector<std::string> args = argv;
  std::vector<char*> arg_ptrs;
  for (std::string& a : args) arg_ptrs.push_back(a.data());
  arg_ptrs.push_back(nullptr);
  std::vector<char*> env_ptrs;
  for (std::string& e : env_text) env_ptrs.push_back(e.data());
  env_ptrs.push_back(nullptr);

  terminal_ = options.terminal;
  if (options.stdin_text) pending_ = *options.stdin_text;
  answers_.assign(options.answers.begin(), options.answers.end());
  started_ = Clock::now();
  const bool started = terminal_ ? StartOnTerminal(arg_ptrs, env_ptrs, options)
                                 : StartSpawned(arg_ptrs, env_ptrs, options);
  if (!started) {
    CloseAll();
    pid_ = -1;
    if (error_.empty()) error_ = "cannot start " + argv[0];
    return false;
  }
  // A pidfd lets a wait wake up as soon as the child ends.
  pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
  return true;
}

bool Process::StartSpawned(std::vector<char*>& argv, std::vector<char*>& envp,
                           const ProcessOptions& options) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // Its own process group, so that a kill reaches whatever it started too; default signal
  // handling and an empty mask, as a shell would give it.
  sigset_t all;
  sigset_t none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes,
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  int child_ends[3] = {-1, -1, -1};
  bool ok = true;
  if (pending_.empty() && answers_.empty()) {
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  } else {
    int fds[2];
    ok = MakePipe(fds);
    if (ok) {
      child_ends[0] = fds[0];
      in_ = fds[1];
      SetNonBlocking(in_);
      posix_spawn_file_actions_adddup2(&actions, child_ends[0], STDIN_FILENO);
    }
  }
  const Output* outputs[2] = {&options.out, &options.err};
  int* parent_ends[2] = {&out_fd_, &err_fd_};
  for (int i = 0; i < 2 && ok; ++i) {
    const int target = i == 0 ? STDOUT_FILENO : STDERR_FILENO;
    switch (outputs[i]->kind) {
      case Output::Kind::kCapture: {
        int fds[2];
        ok = MakePipe(fds);
        if (!ok) break;
        *parent_ends[i] = fds[0];
        child_ends[i + 1] = fds[1];
        SetNonBlocking(fds[0]);
        posix_spawn_file_actions_adddup2(&actions, fds[1], target);
        break;
      }
      case Output::Kind::kFile:
        posix_spawn_file_actions_addopen(&actions, target, outputs[i]->path.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        break;
      case Output::Kind::kInherit:
        break;
    }
  }
  if (ok && !options.working_directory.empty()) {
    posix_spawn_file_actions_addchdir_np(&actions, options.working_directory.c_str());
  }
  int rc = ok ? 0 : errno;
  if (ok) {
    rc = options.search_path
             ? ::posix_spawnp(&pid_, argv[0], &actions, &attributes, argv.data(), envp.data())
             : ::posix_spawn(&pid_, argv[0], &actions, &attributes, argv.data(), envp.data());
  }
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  for (int& fd : child_ends) CloseFd(fd);
  if (rc != 0) {
    error_ = std::string("cannot start ") + argv[0] + ": " + std::strerror(rc);
    return false;
  }
  return true;
}

bool Process::StartOnTerminal(std::vector<char*>& argv, std::vector<char*>& envp,
                              const ProcessOptions& options) {
  int controller = -1;
  int terminal = -1;
  if (::openpty(&controller, &terminal, nullptr, nullptr, nullptr) != 0) {
    error_ = std::string("no pseudo-terminal: ") + std::strerror(errno);
    return false;
  }
  ::fcntl(controller, F_SETFD, FD_CLOEXEC);
  ::fcntl(terminal, F_SETFD, FD_CLOEXEC);
  int report[2];  // carries errno from a child whose exec failed
  if (!MakePipe(report)) {
    ::close(controller);
    ::close(terminal);
    return false;
  }
  const char* directory =
      options.working_directory.empty() ? nullptr : options.working_directory.c_str();
  const pid_t pid = ::fork();
  if (pid == 0) {
    // The child: only async-signal-safe calls from here to exec.
    ::setsid();
    ::ioctl(terminal, TIOCSCTTY, 0);
    ::dup2(terminal, STDIN_FILENO);
    ::dup2(terminal, STDOUT_FILENO);
    ::dup2(terminal, STDERR_FILENO);
    int error = 0;
    if (directory != nullptr && ::chdir(directory) != 0) error = errno;
    if (error == 0) {
      if (options.search_path) {
        ::execvpe(argv[0], argv.data(), envp.data());
      } else {
        ::execve(argv[0], argv.data(), envp.data());
      }
      error = errno;
    }
    [[maybe_unused]] const ssize_t n = ::write(report[1], &error, sizeof error);
    ::_exit(127);
  }
  ::close(terminal);
  ::close(report[1]);
  if (pid < 0) {
    error_ = std::string("fork failed: ") + std::strerror(errno);
    ::close(report[0]);
    ::close(controller);
    return false;
  }
  pid_ = pid;
  int child_errno = 0;
  const ssize_t n = ::read(report[0], &child_errno, sizeof child_errno);
  ::close(report[0]);
  if (n > 0) {
    ::waitpid(pid, nullptr, 0);
    pid_ = -1;
    ::close(controller);
    error_ = std::string("cannot start ") + argv[0] + ": " + std::strerror(child_errno);
    return false;
  }
  SetNonBlocking(controller);
  in_ = controller;
  out_fd_ = controller;
  return true;
}

// Moves bytes between this process and the child for at most `wait`; whether any moved.
bool Process::Pump(milliseconds wait) {
  pollfd fds[4];
  nfds_t count = 0;
  const bool want_write = in_ >= 0 && !pending_.empty();
  if (terminal_) {
    if (out_fd_ >= 0) {
      fds[count++] = {out_fd_, static_cast<short>(POLLIN | (want_write ? POLLOUT : 0)), 0};
    }
  } else {
    if (want_write) fds[count++] = {in_, POLLOUT, 0};
    if (out_fd_ >= 0) fds[count++] = {out_fd_, POLLIN, 0};
    if (err_fd_ >= 0) fds[count++] = {err_fd_, POLLIN, 0};
  }
  // Without a pidfd an end is noticed by polling every 20 ms.
  if (pidfd_ >= 0 && running()) {
    fds[count++] = {pidfd_, POLLIN, 0};
  } else {
    wait = std::min(wait, milliseconds(20));
  }
  if (count == 0) {
    std::this_thread::sleep_for(wait);
    return false;
  }
  if (::poll(fds, count, static_cast<int>(wait.count())) <= 0) return false;
  bool moved = false;
  for (nfds_t i = 0; i < count; ++i) {
    const short revents = fds[i].revents;
    if (revents == 0 || fds[i].fd == pidfd_) continue;
    if ((revents & POLLOUT) != 0) {
      const std::size_t before = pending_.size();
      WritePending();
      moved = moved || pending_.size() != before;
    }
    if ((revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      if (fds[i].fd == out_fd_) {
        moved = ReadFrom(out_fd_, out_) || moved;
        if (terminal_ && out_fd_ < 0) in_ = -1;  // the same descriptor, closed
      } else if (fds[i].fd == err_fd_) {
        moved = ReadFrom(err_fd_, err_) || moved;
      } else if (fds[i].fd == in_ && (revents & (POLLHUP | POLLERR)) != 0) {
        CloseFd(in_);  // the child closed its standard input
        pending_.clear();
      }
    }
  }
  TakeAnswers();
  return moved;
}

// Reads what `fd` has; closes it at its end. Whether anything was read.
bool Process::ReadFrom(int& fd, std::string& into) {
  bool read_any = false;
  char chunk[4096];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n > 0) {
      into.append(chunk, static_cast<std::size_t>(n));
      read_any = true;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // EAGAIN: nothing more for now. 0, or EIO from a terminal whose child ended: the end.
    if (n == 0 || errno != EAGAIN) CloseFd(fd);
    return read_any;
  }
}

void Process::WritePending() {
  while (in_ >= 0 && !pending_.empty()) {
    const ssize_t n = WriteQuietly(in_, pending_.data(), pending_.size());
    if (n > 0) {
      pending_.erase(0, static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && errno == EAGAIN) {
      return;
    } else {  // the child does not read any more
      pending_.clear();
      if (!terminal_) CloseFd(in_);
      return;
    }
  }
  // A pipe is closed once everything is written, so that the child sees its input end.
  if (!terminal_ && in_ >= 0 && pending_.empty() && answers_.empty()) CloseFd(in_);
}

void Process::TakeAnswers() {
  while (!answers_.empty()) {
    const auto& [prompt, answer] = answers_.front();
    const std::size_t at = out_.find(prompt, answered_up_to_);
    if (at == std::string::npos) break;
    pending_ += answer + "\n";
    answered_up_to_ = at + prompt.size();
    answers_.pop_front();
  }
  if (!pending_.empty()) WritePending();
}

std::optional<std::string> Process::WaitForLine(std::string_view prefix, milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  auto next_match = [&]() -> std::optional<std::string> {
    for (std::size_t newline; (newline = out_.find('\n', line_pos_)) != std::string::npos;) {
      const std::string_view line(out_.data() + line_pos_, newline - line_pos_);
      line_pos_ = newline + 1;
      if (line.substr(0, prefix.size()) == prefix) return std::string(line.substr(prefix.size()));
    }
    return std::nullopt;
  };
  for (;;) {
    if (auto rest = next_match()) return rest;
    if (out_fd_ < 0 || Clock::now() >= deadline) return std::nullopt;
    if (!Pump(Left(deadline)) && Reap(false)) {
      // It has ended: only what it wrote before can still come.
      while (Pump(milliseconds(0))) {
      }
      return next_match();
    }
  }
}

void Process::Signal(int signal_number) const {
  if (running()) ::kill(pid_, signal_number);
}

ProcessResult Process::Wait(milliseconds timeout) {
  ProcessResult result;
  if (pid_ <= 0) {
    result.error = error_.empty() ? "not started" : error_;
    return result;
  }
  const auto deadline = Clock::now() + timeout;
  while (!Reap(false)) {
    if (Clock::now() >= deadline) {
      result.timed_out = true;
      KillAndReap();
      break;
    }
    Pump(Left(deadline));
  }
  // What it wrote before it ended; bounded, should something it started hold the pipes.
  for (int i = 0; i < 1000 && Pump(milliseconds(0)); ++i) {
  }
  CloseAll();
  const int status = status_.value_or(0);
  result.started = true;
  result.exited = WIFEXITED(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  result.exit_code = result.exited ? WEXITSTATUS(status) : 128 + result.signal;
  result.out = out_;
  result.err = err_;
  result.elapsed = Clock::now() - started_;
  return result;
}

ProcessResult Process::Stop(int signal_number, milliseconds timeout) {
  if (running()) {
    ::kill(pid_, SIGCONT);
    ::kill(pid_, signal_number);
  }
  return Wait(timeout);
}

bool Process::Reap(bool block) {
  if (status_) return true;
  if (pid_ <= 0) return false;
  int status = 0;
  pid_t got;
  do {
    got = ::waitpid(pid_, &status, block ? 0 : WNOHANG);
  } while (got < 0 && errno == EINTR);
  if (got != pid_) return false;
  status_ = status;
  CloseFd(pidfd_);
  return true;
}

void Process::KillAndReap() {
  if (!running()) return;
  // The group first: the child leads one of its own, with whatever it started.
  ::kill(-pid_, SIGKILL);
  ::kill(pid_, SIGKILL);
  Reap(true);
}

void Process::CloseAll() {
  if (terminal_ && in_ == out_fd_) in_ = -1;
  CloseFd(in_);
  CloseFd(out_fd_);
  CloseFd(err_fd_);
  CloseFd(pidfd_);
}

ProcessResult RunProcess(const std::vector<std::string>& argv, const ProcessOptions& options,
                         milliseconds timeout) {
  Process process;
  if (!process.Start(argv, options)) {
    ProcessResult result;
    result.error = process.error();
    return result;
  }
  return process.Wait(timeout);
}

}  // namespace linkprobe::support
