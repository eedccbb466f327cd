// Password input without echo and without the command line.
#include "cli/password.h"

#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "cli/input_file.h"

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

bool ReadPasswordFile(const std::string& path, std::string* password, std::string* error) {
  std::string text;
  if (!ReadInputFile("password file ", path, kPasswordFileLimit, &text, error)) return false;
  text.resize(std::min(text.find('\n'), text.size()));
  if (!text.empty() && text.back() == '\r') text.pop_back();
  *password = std::move(text);
  return true;
}

std::optional<std::string> PromptPassword(const std::string& prompt) {
  if (isatty(STDIN_FILENO) == 0) return std::nullopt;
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
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

bool GetDevicePassword(const std::string& password_file, std::string* password, std::string* source,
                       std::string* error) {
  if (!password_file.empty()) {
    *source = "password file";
    return ReadPasswordFile(password_file, password, error);
  }
  if (const char* env = std::getenv(kPasswordVariable); env != nullptr) {
    *password = env;
    *source = kPasswordVariable;
    return true;
  }
  if (isatty(STDIN_FILENO) != 0) {
    auto typed = PromptPassword("Device password: ");
    if (!typed) {
      *error = "no password typed";
      return false;
    }
    *password = std::move(*typed);
    *source = "prompt";
    return true;
  }
  password->clear();
  *source = "none (empty password)";
  return true;
}

}  // namespace linkprobe::cli
