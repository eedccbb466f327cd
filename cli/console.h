// The program's edge to its console, one implementation per platform (console_posix.cpp,
// console_win.cpp): the arguments as UTF-8, UTF-8 output, whether a stream is a terminal, and
// a line typed without echo.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace linkprobe::cli {

// Prepares the console for UTF-8 output and returns the command line's arguments as UTF-8
// (on POSIX systems, `argv` as it is).
std::vector<std::string> Utf8Arguments(int argc, char** argv);

bool StdinIsTerminal();
bool StderrIsTerminal();

// Writes `prompt` to stderr and reads one line from the terminal with echo off, restoring
// echo afterwards (also when the program is stopped meanwhile). nullopt when the input ended.
std::optional<std::string> ReadLineWithoutEcho(const std::string& prompt);

}  // namespace linkprobe::cli
