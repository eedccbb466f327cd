// The linkprobe-sim program itself: start on an ephemeral loopback port, answer a discovery,
// log it, stop cleanly on SIGTERM (a trickling web client included), and refuse input files
// that are not small regular files.
#include <gtest/gtest.h>
#include <signal.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "protocol/codepage.h"
#include "sim_test_util.h"
#include "testkit/fleet.h"
#include "testkit/process.h"
#include "tests/support/files.h"
#include "tests/support/http.h"

namespace linkprobe::sim {
namespace {

using linkprobe::support::Process;
using linkprobe::support::ProcessResult;
using linkprobe::support::SimProgramPath;
using std::chrono::seconds;

// Runs the simulator program as a child process and judges it from outside, by its printed lines,
// UDP and HTTP answers, log file and exit status. Two tests keep a child running: they ask for
// port 0, read the real port from the child's output, exchange traffic with it and then send
// SIGTERM. The other two let the program run to its own end with --help, or with files and options
// it must refuse, and check the exit status and the text.
TEST(SimProgram, DiscoveryRoundTripThenCleanStopOnSigterm) {
  const support::TempDir dir;
  ASSERT_TRUE(dir.valid());
  const auto log = dir / "sim.log";
  Process child;
  ASSERT_TRUE(child.Start({SimProgramPath(), "--bind", "127.0.0.1", "--port", "0", "--devices", "2",
                           "--alias", "读卡器-1", "--log", log.string()}))
      << child.error();
  // WaitForLine gives back what follows the prefix, so the prefix stops right before the number
  // and the result can go straight to stoi.
  const auto listening = child.WaitForLine("listening udp 127.0.0.1:", seconds(20));
  ASSERT_TRUE(listening);
  const int parsed_port = std::stoi(*listening);
  ASSERT_GT(parsed_port, 0);
  // Checked as an int before the cast below, which would turn 65536 into 0 without a sign.
  ASSERT_LT(parsed_port, 65536);
  const uint16_t port = static_cast<uint16_t>(parsed_port);

  test::UdpPeer peer;
  peer.SendTo(port, test::DiscoveryRequest());
  std::vector<std::string> aliases;
  for (int i = 0; i < 2; ++i) {
    auto reply = peer.Receive();
    ASSERT_TRUE(reply);
    // The text field read below spans bytes 48 to 285 of a 288-byte packet, so a shorter reply
    // must end the test here.
    ASSERT_EQ(reply->size(), PACKET_SIZE);
    EXPECT_EQ(PacketCommand(reply->data()), REPLY_DISCOVER);
    aliases.emplace_back(TextField(reply->data() + 48, 238));
  }
  // The two replies may arrive in either order. Sorting makes the comparison depend only on the
  // names, where the second device's number is one above the "-1" given on the command line.
  std::sort(aliases.begin(), aliases.end());
  // The alias travels in the device code page (GBK by default).
  EXPECT_EQ(aliases,
            (std::vector<std::string>{"\xB6\xC1\xBF\xA8\xC6\xF7-1", "\xB6\xC1\xBF\xA8\xC6\xF7-2"}));

  // The child is stopped before its log is read, so the file is no longer being written when it is
  // searched.
  const ProcessResult stopped = child.Stop(SIGTERM, seconds(20));
  EXPECT_TRUE(stopped.ExitedWith(0)) << "exit status 0 after SIGTERM";

  const std::string text = support::ReadTextFile(log);
  // The peer's own port is part of the expected text, which ties the line to this test's request.
  EXPECT_NE(text.find("RX peer=127.0.0.1:" + std::to_string(peer.port()) +
                      " len=288 command=0x0004 argument=0"),
            std::string::npos)
      << text;
  // The reply's command is the request's with bit 0x80 set: 0x0004 becomes 0x0084.
  EXPECT_NE(text.find("TX peer=127.0.0.1:" + std::to_string(peer.port()) +
                      " len=288 command=0x0084 argument=0 mac=00:1A:2B:3C:4D:5F bridge=1"),
            std::string::npos)
      << text;
  // The request's bytes on the wire, in hex: the product tag comes first.
  EXPECT_NE(text.find("hex=4f5256414e54455f4c494e4b50524f424500000000000400"), std::string::npos)
      << text;
}

TEST(SimProgram, SigtermEndsItWhileAClientTricklesARequest) {
  Process child;
  ASSERT_TRUE(
      child.Start({SimProgramPath(), "--bind", "127.0.0.1", "--port", "0", "--http-port", "0"}))
      << child.error();
  ASSERT_TRUE(child.WaitForLine("listening udp", seconds(20)));
  const auto http = child.WaitForLine("http ", seconds(20));
  ASSERT_TRUE(http);
  const uint16_t port = static_cast<uint16_t>(std::stoi(*http));
  test::TrickleClient slow(port);
  ASSERT_TRUE(slow.connected());
  // One byte makes this a request that has begun, not just an idle connection.
  slow.SendByte();
  // Answered on a later connection: the slow one was taken in before it.
  const auto answer = support::HttpGet("127.0.0.1", port, "/", seconds(15));
  ASSERT_TRUE(answer);
  // The status matters less than its arrival: a complete answer shows that the unfinished request
  // does not block other clients.
  EXPECT_EQ(answer->status, 404);

  // The client goes on trickling, well inside any per-read time-out, until the program ends
  // (or, bounded, for 40 s).
  std::atomic<bool> ended{false};
  // 400 rounds of 100 ms last 40 s, twice the 20 s that Stop allows. A program that waited for
  // this client to finish would therefore miss the deadline. From here to the join only this
  // thread touches the client, whose byte counter is not atomic.
  std::thread feeder([&] {
    for (int i = 0; i < 400 && !ended; ++i) {
      slow.SendByte();
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  const ProcessResult stopped = child.Stop(SIGTERM, seconds(20));
  // Set before the join, which would otherwise wait for the remaining rounds.
  ended = true;
  // Nothing between starting the thread and this join may leave the test early, as destroying a
  // joinable std::thread terminates the process. The exit status is therefore checked only
  // afterwards.
  feeder.join();
  EXPECT_TRUE(stopped.ExitedWith(0)) << "exit status 0 after SIGTERM";
}

TEST(SimProgram, InputFilesMustBeSmallRegularFiles) {
  const support::TempDir dir;
  ASSERT_TRUE(dir.valid());
  const std::string fifo = (dir / "fifo").string();
  // Opening a FIFO for reading normally blocks until a writer comes, and none does here. A program
  // that opened it that way would hang until the time-out instead of reporting the reason.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string large = (dir / "large").string();
  // 5001 bytes with the newline, above the 4096 limit. The temporary stream closes at the end of
  // the statement, so the file is complete before the child starts.
  std::ofstream(large) << std::string(5000, 'a') << "\n";
  struct Case {
    std::string option;
    std::string path;
    std::string reason;
  };
  for (const Case& c : {Case{"--fleet", fifo, "not a regular file"},
                        Case{"--fleet", dir.path().string(), "not a regular file"},
                        Case{"--password-file", fifo, "not a regular file"},
                        Case{"--password-file", large, "larger than 4096 bytes"},
                        Case{"--fleet", (dir / "missing").string(), "No such file"}}) {
    const ProcessResult run = support::RunProcess(
        {SimProgramPath(), "--bind", "127.0.0.1", "--port", "0", c.option, c.path}, {},
        seconds(20));
    ASSERT_TRUE(run.started) << run.error;
    EXPECT_TRUE(run.ExitedWith(2)) << c.option << " " << c.path;
    // The message has to name the offending path as well as the reason.
    EXPECT_NE(run.err.find(c.path + ": " + c.reason), std::string::npos) << run.err;
  }
}

TEST(SimProgram, HelpNamesEveryOptionAndBadOptionsFail) {
  const ProcessResult help = support::RunProcess({SimProgramPath(), "--help"}, {}, seconds(20));
  ASSERT_TRUE(help.started) << help.error;
  EXPECT_TRUE(help.ExitedWith(0));
  const std::string& text = help.out;
  for (const char* option : {"--bind",
                             "--port",
                             "--devices",
                             "--base-mac",
                             "--alias",
                             "--ip",
                             "--password",
                             "--password-file",
                             "--http-port",
                             "--reply",
                             "--reply-to",
                             "--log",
                             "--log-max-size",
                             "--seed",
                             "--fleet",
                             "--drop-requests",
                             "--drop-replies",
                             "--delay-ms",
                             "--duplicate-replies",
                             "--silent",
                             "--refuse-all",
                             "--corrupt-echo",
                             "--reboot-silence-ms",
                             "--http-status",
                             "--http-not-json",
                             "--http-error-msg",
                             "--http-delay-ms"}) {
    EXPECT_NE(text.find(option), std::string::npos) << option;
  }

  for (std::vector<std::string> args : {std::vector<std::string>{"--base-mac", "00:1A:2B"},
                                        std::vector<std::string>{"--password", "0123456789abcdef"},
                                        std::vector<std::string>{"--reply", "multicast"},
                                        std::vector<std::string>{"--reply-to", "127.0.0.1"},
                                        std::vector<std::string>{"--log-max-size", "100"},
                                        std::vector<std::string>{"--devices", "65537"}}) {
    // The loop takes each list by value so that the program path can go in front. The option and
    // its value are then args[1] and args[2].
    args.insert(args.begin(), SimProgramPath());
    const ProcessResult bad = support::RunProcess(args, {}, seconds(20));
    ASSERT_TRUE(bad.started) << bad.error;
    // A child ended by a signal also has a nonzero exit_code (128 plus the signal number), so
    // `exited` is needed to tell a refusal from a crash.
    EXPECT_TRUE(bad.exited && bad.exit_code != 0) << args[1] << " " << args[2];
  }
}

}  // namespace
}  // namespace linkprobe::sim
