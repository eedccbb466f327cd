// Password input without echo and without the command line.
#include "cli/password.h"

#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>

namespace linkprobe::cli {

bool ReadPasswordFile(const std::string& path, std::string* password, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = "cannot read password file " + path;
    return false;
  }
  std::string line;
  std::getline(in, line);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  *password = std::move(line);
  return true;
}

std::optional<std::string> PromptPassword(const std::string& prompt) {
  if (isatty(STDIN_FILENO) == 0) return std::nullopt;
  std::fputs(prompt.c_str(), stderr);
  std::fflush(stderr);
  termios old_mode{};
  const bool have_mode = tcgetattr(STDIN_FILENO, &old_mode) == 0;
  if (have_mode) {
    termios quiet = old_mode;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet.c_lflag |= ECHONL;
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
  }
  std::string line;
  const bool ok = static_cast<bool>(std::getline(std::cin, line));
  if (have_mode) tcsetattr(STDIN_FILENO, TCSAFLUSH, &old_mode);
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
