// The linkprobe-sim program itself: start on an ephemeral loopback port, answer a discovery,
// log it, and stop cleanly on SIGTERM.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "protocol/codepage.h"
#include "sim_test_util.h"

extern char** environ;

namespace linkprobe::sim {
namespace {

using Clock = std::chrono::steady_clock;

// A child process with its stdout on a pipe.
class Child {
 public:
  explicit Child(std::vector<std::string> args) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    out_ = fds[0];
  }
  ~Child() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) close(out_);
  }

  bool started() const { return pid_ > 0; }

  // Reads stdout until a line starts with `prefix` and returns the rest of that line, or
  // nothing when the deadline passes first.
  std::optional<std::string> WaitForLine(const std::string& prefix, std::chrono::seconds limit) {
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
      std::size_t newline;
      while ((newline = buffer_.find('\n')) != std::string::npos) {
        const std::string line = buffer_.substr(0, newline);
        buffer_.erase(0, newline + 1);
        if (line.rfind(prefix, 0) == 0) return line.substr(prefix.size());
      }
      pollfd fd{out_, POLLIN, 0};
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (poll(&fd, 1, static_cast<int>(std::max<int64_t>(left.count(), 0))) <= 0) break;
      char chunk[512];
      const ssize_t n = read(out_, chunk, sizeof(chunk));
      if (n <= 0) break;
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
    return std::nullopt;
  }

  std::string ReadAll(std::chrono::seconds limit) {
    const auto deadline = Clock::now() + limit;
    std::string all = buffer_;
    while (Clock::now() < deadline) {
      pollfd fd{out_, POLLIN, 0};
      if (poll(&fd, 1, 200) < 0) break;
      char chunk[4096];
      const ssize_t n = read(out_, chunk, sizeof(chunk));
      if (n <= 0) break;
      all.append(chunk, static_cast<std::size_t>(n));
    }
    return all;
  }

  // Sends `signal` and waits for the exit; the wait status, or -1 on time-out.
  int Stop(int signal, std::chrono::seconds limit) {
    if (signal != 0) kill(pid_, signal);
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return status;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string buffer_;
};

std::string SimPath() {
  return std::string(LINKPROBE_BIN_DIR) + "/linkprobe-sim";
}

std::string Slurp(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(SimProgram, DiscoveryRoundTripThenCleanStopOnSigterm) {
  const auto log = std::filesystem::temp_directory_path() /
                   ("linkprobe-sim-test-" + std::to_string(getpid()) + ".log");
  std::filesystem::remove(log);
  Child child({SimPath(), "--bind", "127.0.0.1", "--port", "0", "--devices", "2", "--alias",
               "读卡器-1", "--log", log.string()});
  ASSERT_TRUE(child.started());
  const auto listening = child.WaitForLine("listening udp 127.0.0.1:", std::chrono::seconds(20));
  ASSERT_TRUE(listening);
  const int parsed_port = std::stoi(*listening);
  ASSERT_GT(parsed_port, 0);
  ASSERT_LT(parsed_port, 65536);
  const uint16_t port = static_cast<uint16_t>(parsed_port);

  test::UdpPeer peer;
  peer.SendTo(port, test::DiscoveryRequest());
  std::vector<std::string> aliases;
  for (int i = 0; i < 2; ++i) {
    auto reply = peer.Receive();
    ASSERT_TRUE(reply);
    ASSERT_EQ(reply->size(), PACKET_SIZE);
    EXPECT_EQ(PacketCommand(reply->data()), REPLY_DISCOVER);
    aliases.emplace_back(TextField(reply->data() + 48, 238));
  }
  std::sort(aliases.begin(), aliases.end());
  // The alias travels in the device code page (GBK by default).
  EXPECT_EQ(aliases,
            (std::vector<std::string>{"\xB6\xC1\xBF\xA8\xC6\xF7-1", "\xB6\xC1\xBF\xA8\xC6\xF7-2"}));

  EXPECT_EQ(child.Stop(SIGTERM, std::chrono::seconds(20)), 0) << "exit status 0 after SIGTERM";

  const std::string text = Slurp(log);
  std::filesystem::remove(log);
  EXPECT_NE(text.find("RX peer=127.0.0.1:" + std::to_string(peer.port()) +
                      " len=288 command=0x0004 argument=0"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("TX peer=127.0.0.1:" + std::to_string(peer.port()) +
                      " len=288 command=0x0084 argument=0 mac=00:1A:2B:3C:4D:5F bridge=1"),
            std::string::npos)
      << text;
  // The request's bytes on the wire, in hex: the product tag comes first.
  EXPECT_NE(text.find("hex=4f5256414e54455f4c494e4b50524f424500000000000400"), std::string::npos)
      << text;
}

TEST(SimProgram, HelpNamesEveryOptionAndBadOptionsFail) {
  Child help({SimPath(), "--help"});
  ASSERT_TRUE(help.started());
  const std::string text = help.ReadAll(std::chrono::seconds(20));
  EXPECT_EQ(help.Stop(0, std::chrono::seconds(20)), 0);
  for (const char* option : {"--bind",           "--port",
                             "--devices",        "--base-mac",
                             "--alias",          "--ip",
                             "--password",       "--password-file",
                             "--http-port",      "--reply",
                             "--reply-to",       "--log",
                             "--seed",           "--fleet",
                             "--drop-requests",  "--drop-replies",
                             "--delay-ms",       "--duplicate-replies",
                             "--silent",         "--refuse-all",
                             "--corrupt-echo",   "--reboot-silence-ms",
                             "--http-status",    "--http-not-json",
                             "--http-error-msg", "--http-delay-ms"}) {
    EXPECT_NE(text.find(option), std::string::npos) << option;
  }

  for (std::vector<std::string> args : {std::vector<std::string>{"--base-mac", "00:1A:2B"},
                                        std::vector<std::string>{"--password", "0123456789abcdef"},
                                        std::vector<std::string>{"--reply", "multicast"},
                                        std::vector<std::string>{"--reply-to", "127.0.0.1"}}) {
    args.insert(args.begin(), SimPath());
    Child bad(args);
    ASSERT_TRUE(bad.started());
    const int status = bad.Stop(0, std::chrono::seconds(20));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 0) << args[1] << " " << args[2];
  }
}

}  // namespace
}  // namespace linkprobe::sim
