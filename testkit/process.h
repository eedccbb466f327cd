// Child processes for tests and benchmarks: start a program with its arguments, feed its
// standard input, collect its output, wait for a line it prints, and end it by a deadline.
// A Process that goes out of scope kills and reaps its child, so no test leaves one behind.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace linkprobe::support {

// Where one output stream of a child goes.
struct Output {
  enum class Kind { kCapture, kInherit, kFile };
  Kind kind = Kind::kCapture;
  std::string path;  // kFile: created or truncated; "/dev/null" discards

  static Output Capture() { return {}; }
  static Output Inherit() { return {Kind::kInherit, {}}; }
  static Output File(std::string path) { return {Kind::kFile, std::move(path)}; }
};

struct ProcessOptions {
  // Written to the child's standard input, which is closed after it (and after the answers).
  // With neither text nor answers the child reads /dev/null.
  std::optional<std::string> stdin_text;
  // (prompt, answer): each answer and a newline are typed once its prompt has appeared in
  // the captured standard output after the previous prompt.
  std::vector<std::pair<std::string, std::string>> answers;
  Output out;
  Output err;
  // The child runs on a pseudo-terminal of its own (a new session): its standard streams are
  // the terminal, and everything it shows there is captured as its standard output.
  bool terminal = false;
  // argv[0] without a slash is looked up in PATH.
  bool search_path = false;
  std::string working_directory;  // empty: this process's
  // The child's environment: this process's, less `unset_env`, plus `set_env`.
  std::vector<std::string> unset_env;
  std::map<std::string, std::string> set_env;
};

struct ProcessResult {
  bool started = false;
  std::string error;       // why it did not start
  bool timed_out = false;  // the deadline passed and the child was killed
  bool exited = false;     // it called exit (rather than dying of a signal)
  int exit_code = -1;      // the exit status, or 128 + the signal number
  int signal = 0;          // the signal that ended it, if one did
  std::string out;         // captured standard output (or terminal)
  std::string err;         // captured standard error
  std::chrono::duration<double> elapsed{};

  bool ExitedWith(int code) const { return exited && exit_code == code; }
};

class Process {
 public:
  Process() = default;
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  // Starts `argv`; false with the reason in error() when it cannot run.
  [[nodiscard]] bool Start(const std::vector<std::string>& argv,
                           const ProcessOptions& options = {});

  const std::string& error() const { return error_; }
  pid_t pid() const { return pid_; }
  bool running() const { return pid_ > 0 && !status_; }
  // Output captured so far.
  const std::string& out() const { return out_; }
  const std::string& err() const { return err_; }

  // Reads the output until a line of standard output starts with `prefix`, and returns the
  // rest of that line; nothing when the output ends or `timeout` passes first. Lines before
  // it are passed over (they stay in out()); the next call goes on after it.
  std::optional<std::string> WaitForLine(std::string_view prefix,
                                         std::chrono::milliseconds timeout);

  void Signal(int signal_number) const;

  // Reads the output until the child ends; kills it when `timeout` passes first.
  ProcessResult Wait(std::chrono::milliseconds timeout);
  // Sends SIGCONT (so that a stopped child can act) and `signal_number`, then waits as Wait.
  ProcessResult Stop(int signal_number, std::chrono::milliseconds timeout);

 private:
  bool StartSpawned(std::vector<char*>& argv, std::vector<char*>& envp,
                    const ProcessOptions& options);
  bool StartOnTerminal(std::vector<char*>& argv, std::vector<char*>& envp,
                       const ProcessOptions& options);
  bool Pump(std::chrono::milliseconds wait);
  bool ReadFrom(int& fd, std::string& into);
  void WritePending();
  void TakeAnswers();
  bool Reap(bool block);
  void KillAndReap();
  void CloseAll();

  pid_t pid_ = -1;
  int pidfd_ = -1;  // readable once the child has ended (-1 where the kernel has none)
  bool terminal_ = false;
  int in_ = -1;  // our end of the child's standard input (on a terminal: the terminal)
  int out_fd_ = -1;
  int err_fd_ = -1;
  std::string pending_;  // still to be written to the child
  std::deque<std::pair<std::string, std::string>> answers_;
  std::size_t answered_up_to_ = 0;
  std::string out_;
  std::string err_;
  std::size_t line_pos_ = 0;
  std::optional<int> status_;  // the wait status, once reaped
  std::chrono::steady_clock::time_point started_;
  std::string error_;
};

// Runs `argv` to its end; a child that overruns `timeout` is killed, and the result says so.
ProcessResult RunProcess(const std::vector<std::string>& argv, const ProcessOptions& options,
                         std::chrono::milliseconds timeout);

}  // namespace linkprobe::support
