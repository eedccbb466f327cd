// Password input without echo and without the command line.
#include "cli/password.h"

#include <algorithm>
#include <cstdlib>

#include "cli/console.h"
#include "cli/input_file.h"
#include "protocol/codepage.h"
#include "protocol/packet.h"

namespace linkprobe::cli {

bool ReadPasswordFile(const std::string& path, std::string* password, std::string* error) {
  std::string text;
  if (!ReadPrivateInputFile("password file ", path, kPasswordFileLimit, &text, error)) {
    return false;
  }
  text.resize(std::min(text.find('\n'), text.size()));
  if (!text.empty() && text.back() == '\r') text.pop_back();
  *password = std::move(text);
  return true;
}

std::optional<std::string> PromptPassword(const std::string& prompt) {
  if (!StdinIsTerminal()) return std::nullopt;
  std::optional<std::string> line = ReadLineWithoutEcho(prompt);
  if (line && !line->empty() && line->back() == '\r') line->pop_back();
  return line;
}

bool GetDevicePassword(const std::string& password_file, std::string* password, std::string* source,
                       std::string* error) {
  std::string reason;
  auto checked = [&](std::string what) {
    if (CheckDevicePassword(*password, &reason)) return true;
    password->clear();
    *error = what + ": the password is " + reason;
    return false;
  };
  if (!password_file.empty()) {
    *source = "password file";
    return ReadPasswordFile(password_file, password, error) &&
           checked("password file " + password_file);
  }
  if (const char* env = std::getenv(kPasswordVariable); env != nullptr) {
    *password = env;
    *source = kPasswordVariable;
    return checked(kPasswordVariable);
  }
  if (StdinIsTerminal()) {
    auto typed = PromptPassword("Device password: ");
    if (!typed) {
      *error = "no password typed";
      return false;
    }
    *password = std::move(*typed);
    *source = "prompt";
    return checked("the typed password");
  }
  password->clear();
  *source = "none (empty password)";
  return true;
}

}  // namespace linkprobe::cli
