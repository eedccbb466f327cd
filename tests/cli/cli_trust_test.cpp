// What linkprobe-cli believes when other hosts on the segment answer too: the program against
// a linkprobe-sim process reached through a scripted relay on loopback. The relay passes the
// tool's requests to the simulator and the simulator's answers back from its own address (the
// device's address as the tool sees it), and injects forged, replayed and withheld datagrams,
// each in answer to a request it has seen, so every run orders its events the same way.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "net/presence.h"
#include "testkit/fleet.h"
#include "testkit/process.h"
#include "testkit/relay.h"
#include "tests/net/net_test_util.h"
#include "tests/support/files.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using linkprobe::support::Process;
using linkprobe::support::ProcessOptions;
using linkprobe::support::ProcessResult;
using linkprobe::support::Relay;
using namespace linkprobe;
using net::testing::Bytes;

const std::string kBin = LINKPROBE_BIN_DIR;
const std::string kMac1 = "00:1A:2B:3C:4D:5E";

// The refusal any host can send for `request`: its header, command + 0xC0, no seal.
Bytes RefusalOf(const Bytes& request) {
  Bytes refusal(PACKET_SIZE, 0);
  std::copy(request.begin() + 16, request.begin() + 32, refusal.begin() + 16);
  SetPacketCommand(refusal.data(),
                   static_cast<uint16_t>(PacketCommand(request.data()) | REPLY_FLAG | ERROR_FLAG));
  return refusal;
}

bool IsPasswordWrite(const Bytes& d) {
  return PacketCommand(d.data()) == CMD_WRITE_PAGE && PacketArgument(d.data()) == PAGE_PASSWORD;
}

class CliTrustTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir_.valid()); }

  bool StartSim(const std::vector<std::string>& options) {
    return sim_.Start(support::LoopbackSimCommand(options));
  }

  std::vector<std::string> Argv(const Relay& relay, const std::vector<std::string>& args) const {
    std::vector<std::string> argv = {kBin + "/linkprobe-cli",
                                     "--broadcast",
                                     "127.0.0.1",
                                     "--device-port",
                                     std::to_string(relay.port()),
                                     "--local-port",
                                     "0",
                                     "--timeout",
                                     "3"};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
  }

  ProcessResult Cli(const Relay& relay, const std::vector<std::string>& args,
                    const std::string& password = "") {
    ProcessOptions options;
    options.unset_env = {"LINKPROBE_PASSWORD"};
    if (!password.empty()) options.set_env = {{"LINKPROBE_PASSWORD", password}};
    const ProcessResult r =
        support::RunProcess(Argv(relay, args), options, std::chrono::seconds(60));
    EXPECT_TRUE(r.started) << r.error;
    EXPECT_FALSE(r.timed_out);
    return r;
  }

  fs::path PasswordFile(const std::string& name, const std::string& text) {
    const fs::path path = dir_ / name;
    std::ofstream(path) << text << "\n";
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
    return path;
  }

  static json Json(const ProcessResult& r) {
    json doc = json::parse(r.out, nullptr, false);
    EXPECT_FALSE(doc.is_discarded()) << "stdout is no JSON: " << r.out << "\nstderr: " << r.err;
    return doc;
  }

  support::TempDir dir_;
  support::SimProcess sim_;
};

// A refusal that reaches the tool before the device's sealed answer, forged from another host
// or with the device's own address: the device's answer outranks it, and the change is reported
// as made (which the read-back, the read under the new password or the page's acknowledgements
// prove).
enum class Kind { kWrite, kPasswd, kUpload };
struct ForgedCase {
  const char* name;
  Kind kind;
  bool from_device_address;
};

class ForgedRefusalTest : public CliTrustTest, public ::testing::WithParamInterface<ForgedCase> {};

TEST_P(ForgedRefusalTest, TheSealedAnswerWins) {
  const ForgedCase c = GetParam();
  ASSERT_TRUE(StartSim({"--password", "old"})) << sim_.error();
  std::atomic<bool> forged{false};
  Relay relay(sim_.port(), [&](const Bytes& request, Relay& r) {
    const uint16_t command = PacketCommand(request.data());
    const bool target =
        c.kind == Kind::kPasswd ? IsPasswordWrite(request)
        : c.kind == Kind::kWrite
            ? command == CMD_WRITE_CONFIG
            : command == CMD_WRITE_PAGE && PacketArgument(request.data()) >= PAGE_DIRECTORY;
    if (target && !forged.exchange(true)) {  // one forged refusal, for the first such request
      const Bytes refusal = RefusalOf(request);
      c.from_device_address ? r.FromDevice(refusal.data()) : r.FromElsewhere(refusal.data());
    }
    return true;
  });
  if (c.kind == Kind::kUpload) {
    const fs::path page = dir_ / "page.html";
    std::ofstream(page) << "<!doctype html><title>t</title>\n" << std::string(3000, 'x');
    const ProcessResult u = Cli(relay, {"--json", "upload", kMac1, page.string()}, "old");
    ASSERT_TRUE(u.ExitedWith(0)) << u.exit_code << " " << u.err;
    EXPECT_EQ(Json(u)["result"], "written") << u.out;
  } else if (c.kind == Kind::kPasswd) {
    const ProcessResult p =
        Cli(relay,
            {"--json", "passwd", kMac1, "--new-password-file", PasswordFile("new", "n3w").string()},
            "old");
    ASSERT_TRUE(p.ExitedWith(0)) << p.exit_code << " " << p.err;
    EXPECT_EQ(Json(p)["result"], "changed");
    EXPECT_TRUE(Cli(relay, {"read", kMac1}, "n3w").ExitedWith(0));
  } else {
    const ProcessResult w = Cli(relay, {"--json", "write", kMac1, "--alias", "Forged?"}, "old");
    ASSERT_TRUE(w.ExitedWith(0)) << w.exit_code << " " << w.err;
    const json doc = Json(w);
    EXPECT_EQ(doc["result"], "written");
    EXPECT_EQ(doc["config"]["alias"], "Forged?");
  }
  EXPECT_GE(relay.injected(), 1) << "the forged refusal was never sent";
}

INSTANTIATE_TEST_SUITE_P(
    Requests, ForgedRefusalTest,
    ::testing::Values(ForgedCase{"WriteFromElsewhere", Kind::kWrite, false},
                      ForgedCase{"WriteFromTheDeviceAddress", Kind::kWrite, true},
                      ForgedCase{"PasswdFromElsewhere", Kind::kPasswd, false},
                      ForgedCase{"PasswdFromTheDeviceAddress", Kind::kPasswd, true},
                      ForgedCase{"UploadFromTheDeviceAddress", Kind::kUpload, true}),
    [](const auto& info) { return std::string(info.param.name); });

// passwd when the write's outcome is unclear (the acknowledgement withheld and a refusal with
// the device's address in its place): reads under the new and the old password settle which
// one the device holds.
struct UnclearCase {
  const char* name;
  bool device_took_it;  // else the write never reaches the device
  int exit_code;
  const char* result;
  const char* holds;  // the password a read then succeeds with
};

class PasswdUnclearTest : public CliTrustTest, public ::testing::WithParamInterface<UnclearCase> {};

TEST_P(PasswdUnclearTest, SealedReadsSettleIt) {
  const UnclearCase c = GetParam();
  ASSERT_TRUE(StartSim({"--password", "old"})) << sim_.error();
  std::atomic<bool> withheld{false};
  Relay relay(
      sim_.port(),
      [&](const Bytes& request, Relay& r) {
        if (!IsPasswordWrite(request)) return true;
        r.FromDevice(RefusalOf(request).data());
        return c.device_took_it;
      },
      [&](const Bytes& reply, Relay&) {
        const bool ack = PacketCommand(reply.data()) == REPLY_WRITE_PAGE &&
                         PacketArgument(reply.data()) == PAGE_PASSWORD;
        if (ack) withheld = true;
        return !ack;
      });
  const ProcessResult p =
      Cli(relay,
          {"--json", "passwd", kMac1, "--new-password-file", PasswordFile("new", "n3w").string()},
          "old");
  EXPECT_TRUE(p.ExitedWith(c.exit_code)) << p.exit_code << " " << p.err;
  EXPECT_EQ(Json(p)["result"], c.result) << p.out;
  EXPECT_NE(p.err.find("unclear"), std::string::npos) << p.err;
  EXPECT_EQ(c.device_took_it, withheld.load());
  EXPECT_TRUE(Cli(relay, {"read", kMac1}, c.holds).ExitedWith(0));
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, PasswdUnclearTest,
    ::testing::Values(UnclearCase{"ChangedButUnacknowledged", true, 0, "changed", "n3w"},
                      UnclearCase{"NeverArrived", false, 1, "unchanged", "old"}),
    [](const auto& info) { return std::string(info.param.name); });

// reboot --wait while discovery answers for the device arrive from the moment of the restart:
// replayed with the device's address and forged from another host. Neither is "back"; only a
// verified read after the simulator's silence is.
TEST_F(CliTrustTest, RebootWaitIgnoresForgedAndReplayedDiscoveryAnswers) {
  ASSERT_TRUE(StartSim({"--password", "pw", "--reboot-silence-ms", "2500"})) << sim_.error();
  std::mutex mutex;
  Bytes last_answer;  // the simulator's last discovery answer
  std::atomic<bool> restarted{false};
  auto replay = [&](const Bytes& request, Relay& r) {
    if (PacketCommand(request.data()) == CMD_REBOOT) restarted = true;
    std::lock_guard lock(mutex);
    if (restarted && !last_answer.empty()) {
      r.FromDevice(last_answer.data());
      r.FromElsewhere(last_answer.data());
    }
    return true;
  };
  auto keep = [&](const Bytes& reply, Relay&) {
    std::lock_guard lock(mutex);
    if (PacketCommand(reply.data()) == REPLY_DISCOVER) last_answer = reply;
    return true;
  };
  {
    Relay relay(sim_.port(), replay, keep);
    const ProcessResult back = Cli(relay, {"--json", "reboot", kMac1, "--wait", "20"}, "pw");
    ASSERT_TRUE(back.ExitedWith(0)) << back.exit_code << " " << back.err;
    const json doc = Json(back);
    EXPECT_EQ(doc["result"], "back");
    EXPECT_GE(doc["seconds"].get<double>(), 2.5);
    EXPECT_GE(relay.injected(), 2) << "no forged answer was sent during the wait";
  }
  restarted = false;
  Relay relay(sim_.port(), replay, keep);
  const ProcessResult gone = Cli(relay, {"reboot", kMac1, "--wait", "1.5"}, "pw");
  EXPECT_TRUE(gone.ExitedWith(3)) << gone.exit_code << " " << gone.err;
  EXPECT_NE(gone.err.find("did not answer a verified read within 1.5 s"), std::string::npos)
      << gone.err;
  EXPECT_GE(relay.injected(), 2);
}

// A burst of 300 forged discovery answers fills the table of a watch that keeps 256 devices;
// once they have gone offline a real device that answers later still gets a row, and the full
// table was said while it was.
TEST_F(CliTrustTest, WatchReportsARealDeviceAfterAForgedBurst) {
  ASSERT_TRUE(StartSim({})) << sim_.error();
  std::atomic<int> rounds{0};
  // Forged answers go offline after three rounds without one: the device is let through from
  // the sixth discovery request on.
  constexpr int kDeviceFromRound = 6;
  Relay relay(sim_.port(), [&](const Bytes& request, Relay& r) {
    if (PacketCommand(request.data()) != CMD_DISCOVER) return true;
    const int round = ++rounds;
    if (round == 1) {
      for (int n = 0; n < 300; ++n) {
        const MacAddress mac = {
            0x02, 0x66, 0, 0, static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)};
        const auto forged = net::testing::MakeDiscoveryReply(
            mac, {0x02, 0x66, 0, 0, 0, 1},
            {10, 9, static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)}, "forged");
        r.FromElsewhere(forged.data());
      }
    }
    return round >= kDeviceFromRound;
  });
  Process watch;
  ProcessOptions options;
  options.unset_env = {"LINKPROBE_PASSWORD"};
  ASSERT_TRUE(watch.Start(
      Argv(relay, {"--max-devices", "256", "--json", "discover", "--watch", "--for", "30"}),
      options))
      << watch.error();
  bool real_seen = false;
  for (int i = 0; i < 400 && !real_seen; ++i) {
    const auto line = watch.WaitForLine("{\"event\":\"new\"", std::chrono::seconds(20));
    if (!line) break;
    real_seen = line->find(kMac1) != std::string::npos;
  }
  const ProcessResult r = watch.Stop(SIGINT, std::chrono::seconds(10));
  ASSERT_TRUE(real_seen) << "stderr: " << r.err;
  EXPECT_GE(rounds.load(), kDeviceFromRound);

  // The events in order: the table full while answers were turned away, then offline devices
  // making room, then the device.
  std::vector<json> events;
  std::size_t pos = 0;
  const std::string& out = watch.out();
  while (pos < out.size()) {
    const std::size_t end = out.find('\n', pos);
    const json j = json::parse(out.substr(pos, end - pos), nullptr, false);
    if (!j.is_discarded()) events.push_back(j);
    if (end == std::string::npos) break;
    pos = end + 1;
  }
  int first_full = -1, first_offline = -1, device_new = -1, forged_new = 0;
  for (int i = 0; i < static_cast<int>(events.size()); ++i) {
    const json& e = events[static_cast<std::size_t>(i)];
    if (e["event"] == "table_full" && e["full"] == true && first_full < 0) first_full = i;
    if (e["event"] == "offline" && first_offline < 0) first_offline = i;
    if (e["event"] == "new") {
      if (e["device"]["mac"] == kMac1) {
        device_new = i;
      } else {
        ++forged_new;
      }
    }
  }
  EXPECT_EQ(256, forged_new);
  ASSERT_GE(first_full, 0) << "the full table was never said";
  EXPECT_LT(first_full, first_offline);
  EXPECT_LT(first_offline, device_new);
}

// Two hosts answering discovery for one MAC: discover shows the conflict with both addresses,
// watch reports it, and a command addressed to that MAC refuses to guess (exit 1) and sends no
// sealed request.
TEST_F(CliTrustTest, TwoHostsAnsweringForOneMacAreAConflict) {
  ASSERT_TRUE(StartSim({"--password", "pw"})) << sim_.error();
  std::atomic<int> sealed_requests{0};
  Relay relay(
      sim_.port(),
      [&](const Bytes& request, Relay&) {
        if (PacketCommand(request.data()) != CMD_DISCOVER) ++sealed_requests;
        return true;
      },
      [&](const Bytes& reply, Relay& r) {
        if (PacketCommand(reply.data()) != REPLY_DISCOVER) return true;
        r.FromDevice(reply.data());  // the device's answer first, then the copy
        r.FromElsewhere(reply.data());
        return false;
      });

  const ProcessResult d = Cli(relay, {"--json", "discover"});
  ASSERT_TRUE(d.ExitedWith(0)) << d.err;
  const json doc = Json(d);
  ASSERT_EQ(doc["devices"].size(), 1u) << d.out;
  const json& device = doc["devices"][0];
  EXPECT_TRUE(device["conflict"].get<bool>());
  ASSERT_EQ(device["sources"].size(), 2u);
  EXPECT_EQ(device["sources"][0], relay.device());
  EXPECT_EQ(device["sources"][1], relay.elsewhere());
  EXPECT_NE(d.err.find("mac conflict"), std::string::npos) << d.err;

  const ProcessResult table = Cli(relay, {"discover"});
  EXPECT_NE(table.out.find("CONFLICT"), std::string::npos) << table.out;
  EXPECT_NE(table.out.find(relay.elsewhere()), std::string::npos) << table.out;

  const ProcessResult watch = Cli(relay, {"discover", "--watch", "--for", "1.5"});
  EXPECT_NE(watch.out.find("conflict  " + kMac1 + "  answers discovery from " + relay.device() +
                           ", " + relay.elsewhere()),
            std::string::npos)
      << watch.out;

  const fs::path plan = dir_ / "plan.json";
  std::ofstream(plan) << json{{"devices", {{{"mac", kMac1}, {"alias", "x"}}}}}.dump();
  const std::string fresh = PasswordFile("new", "n3w").string();
  for (const std::vector<std::string>& command : {std::vector<std::string>{"read", kMac1},
                                                  {"write", kMac1, "--alias", "x"},
                                                  {"reboot", kMac1},
                                                  {"passwd", kMac1, "--new-password-file", fresh},
                                                  {"upload", kMac1},
                                                  {"apply", plan.string()}}) {
    const ProcessResult r = Cli(relay, command, "pw");
    EXPECT_TRUE(r.ExitedWith(1)) << command[0] << ": " << r.exit_code << " " << r.err;
    EXPECT_NE(r.err.find("mac conflict"), std::string::npos) << command[0] << ": " << r.err;
    EXPECT_NE(r.err.find(relay.device() + ", " + relay.elsewhere()), std::string::npos) << r.err;
  }
  EXPECT_EQ(0, sealed_requests.load()) << "a command sent to the conflicting MAC";
}

// The watch's view of a conflict follows the addresses that still answer: a second address
// that falls silent (a forger that stopped, a device whose IP address changed) ends it.
TEST_F(CliTrustTest, AConflictInTheWatchEndsWhenTheSecondAddressFallsSilent) {
  ASSERT_TRUE(StartSim({})) << sim_.error();
  std::atomic<int> rounds{0};
  constexpr int kCopiedRounds = 2;
  Relay relay(
      sim_.port(),
      [&](const Bytes& request, Relay&) {
        if (PacketCommand(request.data()) == CMD_DISCOVER) ++rounds;
        return true;
      },
      [&](const Bytes& reply, Relay& r) {
        if (PacketCommand(reply.data()) != REPLY_DISCOVER) return true;
        r.FromDevice(reply.data());
        if (rounds.load() <= kCopiedRounds) r.FromElsewhere(reply.data());
        return false;
      });
  Process watch;
  ProcessOptions options;
  options.unset_env = {"LINKPROBE_PASSWORD"};
  ASSERT_TRUE(watch.Start(
      Argv(relay, {"--max-devices", "256", "--json", "discover", "--watch", "--for", "30"}),
      options))
      << watch.error();
  const auto started = watch.WaitForLine("{\"event\":\"conflict\"", std::chrono::seconds(20));
  const auto ended = watch.WaitForLine("{\"event\":\"conflict_end\"", std::chrono::seconds(20));
  const ProcessResult r = watch.Stop(SIGINT, std::chrono::seconds(10));
  ASSERT_TRUE(started) << watch.out() << r.err;
  ASSERT_TRUE(ended) << watch.out() << r.err;
  EXPECT_NE(started->find("\"sources\":[\"" + relay.device() + "\",\"" + relay.elsewhere() + "\"]"),
            std::string::npos)
      << *started;
  EXPECT_NE(ended->find("\"sources\":[\"" + relay.device() + "\"]"), std::string::npos) << *ended;
  EXPECT_GT(rounds.load(), kCopiedRounds + net::kOfflineAfterRounds);
}

}  // namespace
