// The console edge on POSIX systems: a terminal through termios.
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <iostream>

#include "cli/console.h"

namespace linkprobe::cli {
namespace {

// The terminal mode to restore when Ctrl-C ends the program in the middle of a prompt, so
// that the shell does not stay without echo.
termios g_saved_mode{};
volatile std::sig_atomic_t g_mode_saved = 0;

extern "C" void RestoreAndRaise(int signal) {
  if (g_mode_saved != 0) tcsetattr(STDIN_FILENO, TCSAFLUSH, &g_saved_mode);
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

}  // namespace

std::vector<std::string> Utf8Arguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

bool StdinIsTerminal() {
  return isatty(STDIN_FILENO) != 0;
}

bool StderrIsTerminal() {
  return isatty(STDERR_FILENO) != 0;
}

bool StdoutIsTerminal() {
  return isatty(STDOUT_FILENO) != 0;
}

std::tm UtcTime(std::time_t seconds) {
  std::tm tm{};
  gmtime_r(&seconds, &tm);
  return tm;
}

std::tm LocalTime(std::time_t seconds) {
  std::tm tm{};
  localtime_r(&seconds, &tm);
  return tm;
}

std::optional<TerminalSize> StdoutTerminalSize() {
  winsize size{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0) return std::nullopt;
  return TerminalSize{size.ws_row, size.ws_col};
}

std::optional<std::string> ReadLineWithoutEcho(const std::string& prompt) {
  termios old_mode{};
  const bool have_mode = tcgetattr(STDIN_FILENO, &old_mode) == 0;
  using Handler = void (*)(int);
  Handler old_int = SIG_DFL, old_term = SIG_DFL;
  if (have_mode) {
    g_saved_mode = old_mode;
    g_mode_saved = 1;
    old_int = std::signal(SIGINT, RestoreAndRaise);
    old_term = std::signal(SIGTERM, RestoreAndRaise);
    termios quiet = old_mode;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet.c_lflag |= ECHONL;
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);  // typed-ahead input may have been echoed
  }
  // The prompt comes after echo is off, so whoever answers it is not cut off by the flush.
  std::fputs(prompt.c_str(), stderr);
  std::fflush(stderr);
  std::string line;
  const bool ok = static_cast<bool>(std::getline(std::cin, line));
  if (have_mode) {
    tcsetattr(STDIN_FILENO, TCSANOW, &old_mode);
    g_mode_saved = 0;
    std::signal(SIGINT, old_int);
    std::signal(SIGTERM, old_term);
  }
  if (!ok) return std::nullopt;
  return line;
}

}  // namespace linkprobe::cli
