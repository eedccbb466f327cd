// Simulated bridges for tests and benchmarks.
#include "testkit/fleet.h"

#include <signal.h>

#include <algorithm>
#include <cctype>

#include <charconv>
#include <fstream>

namespace linkprobe::support {
namespace {

// The port at the end of "ADDRESS:PORT" or "PORT"; 0 when there is none.
uint16_t PortAtEnd(const std::string& text) {
  const std::size_t colon = text.rfind(':');
  const std::string_view digits = colon == std::string::npos
                                      ? std::string_view(text)
                                      : std::string_view(text).substr(colon + 1);
  unsigned value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // from_chars stops at the first character that is no digit, so "8080 ready" still gives 8080.
  // 70000 parses but does not fit a port, and a literal 0 counts as none, which lets callers test
  // for 0 alone.
  if (ec != std::errc() || end == digits.data() || value == 0 || value > 65535) return 0;
  return static_cast<uint16_t>(value);
}

}  // namespace

sim::SimulatorConfig LoopbackFleet(std::size_t count, const std::string& password) {
  sim::SimulatorConfig config;
  config.bind_address = "127.0.0.1";
  config.port = 0;
  sim::BridgeSetup first = sim::DefaultBridge();
  // Set before MakeFleet, which builds the whole fleet from this one setup.
  first.password = password;
  config.bridges = sim::MakeFleet(first, count);
  return config;
}

std::string SimProgramPath() {
  return std::string(LINKPROBE_BIN_DIR) + "/linkprobe-sim";
}

std::vector<std::string> LoopbackSimCommand(const std::vector<std::string>& options) {
  std::vector<std::string> command = {SimProgramPath(), "--bind", "127.0.0.1", "--port", "0"};
  command.insert(command.end(), options.begin(), options.end());
  return command;
}

ProcessResult RunLoopbackCli(uint16_t device_port, const std::vector<std::string>& args,
                             std::map<std::string, std::string> env,
                             std::chrono::seconds deadline) {
  std::vector<std::string> argv = {std::string(LINKPROBE_BIN_DIR) + "/linkprobe-cli",
                                   "--broadcast",
                                   "127.0.0.1",
                                   "--device-port",
                                   std::to_string(device_port),
                                   "--local-port",
                                   "0"};
  // Whole words are compared: {"--timeout", "3"} in `args` keeps the default out.
  if (std::find(args.begin(), args.end(), "--timeout") == args.end()) {
    argv.insert(argv.end(), {"--timeout", "1.5"});
  }
  argv.insert(argv.end(), args.begin(), args.end());
  ProcessOptions options;
  // Process::Start drops the inherited variable first and adds set_env afterwards, so a
  // LINKPROBE_PASSWORD given in `env` still reaches the program.
  options.unset_env = {"LINKPROBE_PASSWORD"};
  options.set_env = std::move(env);
  return RunProcess(argv, options, deadline);
}

std::vector<std::string> InNamespace(const std::string& ns,
                                     const std::vector<std::string>& command) {
  // Each word becomes its own argument with no shell between, so `command` needs no quoting.
  std::vector<std::string> words = {"ip", "netns", "exec", ns, "setpriv", "--pdeathsig", "TERM"};
  words.insert(words.end(), command.begin(), command.end());
  return words;
}

SimProcess::~SimProcess() {
  // Returns at once when nothing was started or the process has already been reaped, so an earlier
  // explicit Stop() does no harm.
  Stop();
}

bool SimProcess::Start(const std::vector<std::string>& command, int http_lines) {
  ProcessOptions options;
  options.err = Output::Inherit();  // its complaints go to the test's log
  // Finds bare names such as the `ip` of InNamespace; a path with a slash is used as it is.
  options.search_path = true;
  if (!process_.Start(command, options)) {
    error_ = process_.error();
    return false;
  }
  // One deadline covers all the lines: if the listening line takes 4 s, the web service lines
  // share the remaining 6 s.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  auto left = [&] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                 std::chrono::steady_clock::now());
  };
  // WaitForLine returns what follows the prefix and moves past lines that do not match, so an
  // "http " line printed before this one would be lost.
  const auto listening = process_.WaitForLine("listening udp ", left());
  port_ = listening ? PortAtEnd(*listening) : 0;
  // The process keeps running after a failure here or below, until Stop() or the destructor ends
  // it.
  if (port_ == 0) {
    error_ = "no listening line within 10 s; output: " + process_.out();
    return false;
  }
  for (int i = 0; i < http_lines; ++i) {
    const auto http = process_.WaitForLine("http ", left());
    const uint16_t port = http ? PortAtEnd(*http) : 0;
    if (port == 0) {
      error_ = "no web service line within 10 s; output: " + process_.out();
      return false;
    }
    http_ports_.push_back(port);
  }
  return true;
}

ProcessResult SimProcess::Stop(std::chrono::milliseconds timeout) {
  // Process::Stop sends SIGCONT first, so that a suspended process can act on the SIGTERM.
  return process_.Stop(SIGTERM, timeout);
}

std::vector<SimLogEntry> ReadSimLog(const std::string& path) {
  std::vector<SimLogEntry> entries;
  std::ifstream in(path);
  std::string line;
  // A file that cannot be opened fails the first read and gives an empty list.
  while (std::getline(in, line)) {
    if (line.rfind("  hex=", 0) == 0) {
      // Bytes belong to the summary line before them; with none yet there is nothing to attach
      // them to.
      if (entries.empty()) continue;
      // The bytes run up to the first character that is no hex digit: a redacted entry
      // carries its header only, followed by a remark.
      const std::string hex = line.substr(6);
      std::vector<uint8_t>& bytes = entries.back().bytes;
      // Digits are taken in pairs, so "0aff1" gives 0x0a and 0xff and the odd last digit is left
      // out.
      for (std::size_t i = 0;
           i + 1 < hex.size() && std::isxdigit(static_cast<unsigned char>(hex[i])) &&
           std::isxdigit(static_cast<unsigned char>(hex[i + 1]));
           i += 2) {
        bytes.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
      }
    } else if (!line.empty()) {
      // Any other line that is not empty opens a new entry, whose bytes stay empty unless a hex
      // line follows.
      entries.push_back({line, {}});
    }
  }
  return entries;
}

}  // namespace linkprobe::support
