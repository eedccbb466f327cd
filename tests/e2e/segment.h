// linkprobe-sim as a separate process inside a network namespace of the test segment, and
// the reading of its datagram log.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace linkprobe::e2e {

// The private segment that netns_harness.sh built, from the variables it exports.
struct Segment {
  std::string tool, sw, dev1, dev2;
  std::string ip_tool, ip_dev1, ip_dev2;
  std::string veth_dev1, veth_dev2;

  static std::optional<Segment> FromEnvironment() {
    auto get = [](const char* name) -> std::string {
      const char* value = std::getenv(name);
      return value == nullptr ? std::string() : std::string(value);
    };
    Segment s{get("LP_NS_TOOL"), get("LP_NS_SWITCH"), get("LP_NS_DEV1"),
              get("LP_NS_DEV2"), get("LP_IP_TOOL"),   get("LP_IP_DEV1"),
              get("LP_IP_DEV2"), get("LP_VETH_DEV1"), get("LP_VETH_DEV2")};
    if (s.tool.empty() || s.sw.empty() || s.dev1.empty() || s.dev2.empty()) return std::nullopt;
    return s;
  }
};

// Whether this process runs in the network namespace that `ip netns` knows as `name`.
inline bool InNamedNetworkNamespace(const std::string& name) {
  struct stat own {};
  struct stat named {};
  if (::stat("/proc/self/ns/net", &own) != 0) return false;
  if (::stat(("/run/netns/" + name).c_str(), &named) != 0) return false;
  return own.st_dev == named.st_dev && own.st_ino == named.st_ino;
}

// Runs a shell command; true when it exits with status 0.
inline bool Shell(const std::string& command) {
  const int status = std::system(command.c_str());
  return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// One linkprobe-sim process, started through `ip netns exec` and `setpriv` (both exec in
// place, so the process id is the simulator's own).
class SimProcess {
 public:
  SimProcess() = default;
  SimProcess(const SimProcess&) = delete;
  SimProcess& operator=(const SimProcess&) = delete;
  ~SimProcess() { Stop(); }

  // Starts the simulator and waits for its "listening" line. On failure returns false with
  // a reason in `error`.
  bool Start(const std::string& program, const std::string& netns,
             const std::vector<std::string>& args, std::string& error) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) {
      error = "pipe failed";
      return false;
    }
    // setpriv: the simulator gets SIGTERM should the test die without stopping it.
    std::vector<std::string> words = {"ip",      "netns",       "exec", netns,
                                      "setpriv", "--pdeathsig", "TERM", program};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    const int rc = ::posix_spawnp(&pid_, "ip", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (rc != 0) {
      ::close(out[0]);
      pid_ = -1;
      error = "cannot start ip netns exec";
      return false;
    }
    stdout_fd_ = out[0];

    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (text.find("listening udp ") == std::string::npos ||
           text.find('\n', text.find("listening udp ")) == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        error = "no listening line within 10 s; output: " + text;
        return false;
      }
      pollfd p{stdout_fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char chunk[512];
      const ssize_t n = ::read(stdout_fd_, chunk, sizeof chunk);
      if (n <= 0) {
        error = "simulator ended before listening; output: " + text;
        return false;
      }
      text.append(chunk, static_cast<std::size_t>(n));
    }
    output_ = text;
    return true;
  }

  void Signal(int signal_number) const {
    if (pid_ > 0) ::kill(pid_, signal_number);
  }

  // SIGTERM (after SIGCONT, in case it was stopped), then SIGKILL if it has not ended
  // within 5 s.
  void Stop() {
    if (pid_ > 0) {
      ::kill(pid_, SIGCONT);
      ::kill(pid_, SIGTERM);
      int status = 0;
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      while (::waitpid(pid_, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
          ::kill(pid_, SIGKILL);
          ::waitpid(pid_, &status, 0);
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      pid_ = -1;
    }
    if (stdout_fd_ >= 0) ::close(stdout_fd_);
    stdout_fd_ = -1;
  }

  pid_t pid() const { return pid_; }
  const std::string& output() const { return output_; }

 private:
  pid_t pid_ = -1;
  int stdout_fd_ = -1;
  std::string output_;
};

// One datagram of a simulator's --log file: the summary line and the wire bytes.
struct LogEntry {
  std::string summary;
  std::vector<uint8_t> bytes;
  bool received() const { return summary.rfind("RX ", 0) == 0; }
  bool sent() const { return summary.rfind("TX ", 0) == 0; }
  bool Has(const std::string& text) const { return summary.find(text) != std::string::npos; }
};

inline std::vector<LogEntry> ReadSimLog(const std::string& path) {
  std::vector<LogEntry> entries;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("  hex=", 0) == 0) {
      if (entries.empty()) continue;
      const std::string hex = line.substr(6);
      std::vector<uint8_t>& bytes = entries.back().bytes;
      for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
      }
    } else if (!line.empty()) {
      entries.push_back({line, {}});
    }
  }
  return entries;
}

}  // namespace linkprobe::e2e
