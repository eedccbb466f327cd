// The console edge on Windows: the wide command line converted to UTF-8, UTF-8 console
// output, and the console input mode for a prompt without echo.
#include <windows.h>
// After windows.h:
#include <io.h>
#include <shellapi.h>

#include <cstdio>
#include <iostream>

#include "cli/console.h"
#include "platform/windows_text.h"

namespace linkprobe::cli {
namespace {

using platform::Utf8;

bool IsConsole(DWORD which) {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(which), &mode) != 0;
}

// The input mode to restore when Ctrl-C or closing the window ends the program in the
// middle of a prompt.
HANDLE g_input = INVALID_HANDLE_VALUE;
DWORD g_saved_mode = 0;
volatile LONG g_mode_saved = 0;

BOOL WINAPI RestoreOnStop(DWORD) {
  if (InterlockedCompareExchange(&g_mode_saved, 0, 0) != 0) SetConsoleMode(g_input, g_saved_mode);
  return FALSE;  // the next handler (the default one) ends the program
}

}  // namespace

std::vector<std::string> Utf8Arguments(int argc, char** argv) {
  // Texts go out as UTF-8 (the manifest makes UTF-8 the program's code page as well).
  SetConsoleOutputCP(CP_UTF8);
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return std::vector<std::string>(argv, argv + argc);
  std::vector<std::string> out;
  out.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) out.push_back(Utf8(wide[i]));
  LocalFree(wide);
  return out;
}

bool StdinIsTerminal() {
  return IsConsole(STD_INPUT_HANDLE);
}

bool StderrIsTerminal() {
  return IsConsole(STD_ERROR_HANDLE);
}

bool StdoutIsTerminal() {
  return IsConsole(STD_OUTPUT_HANDLE);
}

std::tm UtcTime(std::time_t seconds) {
  std::tm tm{};
  gmtime_s(&tm, &seconds);
  return tm;
}

std::tm LocalTime(std::time_t seconds) {
  std::tm tm{};
  localtime_s(&tm, &seconds);
  return tm;
}

std::optional<TerminalSize> StdoutTerminalSize() {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info)) return std::nullopt;
  return TerminalSize{info.srWindow.Bottom - info.srWindow.Top + 1,
                      info.srWindow.Right - info.srWindow.Left + 1};
}

std::optional<std::string> ReadLineWithoutEcho(const std::string& prompt) {
  g_input = GetStdHandle(STD_INPUT_HANDLE);
  DWORD old_mode = 0;
  const bool have_mode = GetConsoleMode(g_input, &old_mode) != 0;
  if (have_mode) {
    g_saved_mode = old_mode;
    InterlockedExchange(&g_mode_saved, 1);
    SetConsoleCtrlHandler(RestoreOnStop, TRUE);
    SetConsoleMode(g_input, old_mode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT));
    FlushConsoleInputBuffer(g_input);  // typed-ahead input may have been echoed
  }
  std::fputs(prompt.c_str(), stderr);
  std::fflush(stderr);
  std::string line;
  bool ok = false;
  if (have_mode) {
    // ReadConsoleW gives the typed characters whatever the input code page is.
    std::wstring typed;
    wchar_t buffer[256];
    DWORD read = 0;
    while (typed.size() < 4096 && ReadConsoleW(g_input, buffer, 256, &read, nullptr) != 0 &&
           read > 0) {
      typed.append(buffer, read);
      if (typed.back() == L'\n') break;
    }
    ok = !typed.empty();
    while (!typed.empty() && (typed.back() == L'\n' || typed.back() == L'\r')) typed.pop_back();
    line = Utf8(typed.c_str());
    SetConsoleMode(g_input, old_mode);
    InterlockedExchange(&g_mode_saved, 0);
    SetConsoleCtrlHandler(RestoreOnStop, FALSE);
    std::fputc('\n', stderr);  // the line end typed was not echoed
  } else {
    ok = static_cast<bool>(std::getline(std::cin, line));
  }
  if (!ok) return std::nullopt;
  return line;
}

}  // namespace linkprobe::cli
