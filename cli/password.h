// Where passwords come from: the environment, a file, or a prompt on the terminal with echo
// off. Never from the command line, where other users can read it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "transfer/credentials.h"

namespace linkprobe::cli {

inline constexpr const char* kPasswordVariable = "LINKPROBE_PASSWORD";

using transfer::CheckDevicePassword;

// The first line of `path` without its line end. Only a regular file of at most
// kPasswordFileLimit bytes that neither its group nor others may read or write is read;
// false with a reason otherwise.
[[nodiscard]] bool ReadPasswordFile(const std::string& path, std::string* password,
                                    std::string* error);

// Prompts on stderr and reads one line from stdin with echo off. nullopt when stdin is not a
// terminal or the input ended.
std::optional<std::string> PromptPassword(const std::string& prompt);

// The device password for a command: `password_file` when given, else LINKPROBE_PASSWORD, else a
// prompt when stdin is a terminal, else the empty password (as the dialog's empty box).
// `source` says which, for messages; the password itself is never shown. A password that
// CheckDevicePassword refuses is refused here, naming its source.
[[nodiscard]] bool GetDevicePassword(const std::string& password_file, std::string* password,
                                     std::string* source, std::string* error);

}  // namespace linkprobe::cli
