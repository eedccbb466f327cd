// The program's edge to its console, one implementation per platform (console_posix.cpp,
// console_win.cpp): the arguments as UTF-8, UTF-8 output, whether a stream is a terminal, and
// a line typed without echo.
#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <vector>

namespace linkprobe::cli {

// Prepares the console for UTF-8 output and returns the command line's arguments as UTF-8
// (on POSIX systems, `argv` as it is).
std::vector<std::string> Utf8Arguments(int argc, char** argv);

bool StdinIsTerminal();
bool StderrIsTerminal();
bool StdoutIsTerminal();

// Rows and columns of the terminal on stdout, when it is one and says so.
struct TerminalSize {
  int rows = 0;
  int columns = 0;
};
std::optional<TerminalSize> StdoutTerminalSize();

// The broken-down time of `seconds`, in UTC or in the local time zone (thread-safe).
std::tm UtcTime(std::time_t seconds);
std::tm LocalTime(std::time_t seconds);

// Writes `prompt` to stderr and reads one line from the terminal with echo off, restoring
// echo afterwards (also when the program is stopped meanwhile). nullopt when the input ended.
std::optional<std::string> ReadLineWithoutEcho(const std::string& prompt);

}  // namespace linkprobe::cli
