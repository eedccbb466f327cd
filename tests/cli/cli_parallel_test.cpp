// Device commands on many devices at once with the real linkprobe-cli against linkprobe-sim
// fleets on loopback: several devices and --all for every device command, the same records
// and summary whatever the window, per-device passwords in flight together, and a device that
// never answers among devices that do. The simulator's datagram log shows what reached the
// devices.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "protocol/address_text.h"
#include "protocol/packet.h"
#include "testkit/fleet.h"
#include "testkit/process.h"
#include "testkit/relay.h"
#include "tests/support/files.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using linkprobe::support::ProcessResult;
using linkprobe::support::Relay;

// "02:00:00:00:00:NN".
std::string Mac(int n) {
  char text[24];
  std::snprintf(text, sizeof text, "02:00:00:00:00:%02X", static_cast<unsigned>(n & 0xFF));
  return text;
}

// Passes everything between linkprobe-cli and the simulator on except requests other than
// discovery to one MAC: that device is listed and then never answers.
class MutingRelay {
 public:
  explicit MutingRelay(const std::string& mac) : mac_(*linkprobe::ParseMac(mac)) {}

  // The relay's port, which the tool is pointed at; 0 when it could not bind.
  uint16_t Start(uint16_t sim_port) {
    relay_ = std::make_unique<Relay>(sim_port, [this](const Relay::Bytes& datagram, Relay&) {
      if (linkprobe::PacketCommand(datagram.data()) == linkprobe::CMD_DISCOVER ||
          linkprobe::PacketMac(datagram.data()) != mac_) {
        return true;
      }
      ++muted_;
      return false;
    });
    return relay_->port();
  }
  int muted() const { return muted_; }

 private:
  const linkprobe::MacAddress mac_;
  std::atomic<int> muted_{0};
  std::unique_ptr<Relay> relay_;  // last: its thread ends before what its hook uses goes
};

class CliParallelTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir_.valid()); }

  // `count` bridges 02:00:00:00:00:01.., the passwords taken in turn from `passwords`.
  static json Fleet(int count, const std::vector<std::string>& passwords) {
    json bridges = json::array();
    for (int i = 1; i <= count; ++i) {
      bridges.push_back({{"mac", Mac(i)},
                         {"alias", "Door" + std::to_string(i)},
                         {"ip", "192.168.1." + std::to_string(100 + i)},
                         {"password", passwords[(i - 1) % passwords.size()]}});
    }
    return bridges;
  }

  // linkprobe-sim with `bridges` (its --fleet entries), logging every datagram to `log`.
  void Start(linkprobe::support::SimProcess& sim, const json& bridges, const fs::path& log,
             std::vector<std::string> options = {}) {
    const fs::path fleet = dir_ / ("fleet-" + log.filename().string() + ".json");
    std::ofstream(fleet) << bridges.dump();
    options.insert(options.end(), {"--fleet", fleet.string(), "--log", log.string()});
    ASSERT_TRUE(sim.Start(linkprobe::support::LoopbackSimCommand(options))) << sim.error();
  }

  // Requests of `command` ("0x0001" write ...) in `log`, to `mac` when given.
  static int Received(const fs::path& log, const std::string& command,
                      const std::string& mac = "") {
    int n = 0;
    for (const auto& e : linkprobe::support::ReadSimLog(log.string())) {
      n += e.received() && e.Has("command=" + command) && (mac.empty() || e.Has("mac=" + mac));
    }
    return n;
  }

  ProcessResult Cli(uint16_t port, std::vector<std::string> args,
                    std::map<std::string, std::string> env = {}) {
    const ProcessResult r =
        linkprobe::support::RunLoopbackCli(port, args, std::move(env), std::chrono::seconds(90));
    EXPECT_TRUE(r.started) << r.error;
    EXPECT_FALSE(r.timed_out) << "linkprobe-cli overran its deadline";
    return r;
  }

  static json Json(const ProcessResult& r) {
    json doc = json::parse(r.out, nullptr, false);
    EXPECT_FALSE(doc.is_discarded()) << "stdout is no JSON: " << r.out << "\nstderr: " << r.err;
    return doc;
  }

  fs::path WriteFile(const std::string& name, const std::string& text) {
    const fs::path path = dir_ / name;
    std::ofstream(path, std::ios::trunc) << text;
    EXPECT_EQ(chmod(path.c_str(), 0600), 0);
    return path;
  }

  // The MACs of a batch document's results, in order.
  static std::vector<std::string> ResultMacs(const json& doc) {
    std::vector<std::string> macs;
    for (const auto& r : doc["results"]) macs.push_back(r["found"]["mac"].get<std::string>());
    return macs;
  }

  linkprobe::support::TempDir dir_;
};

// Nine bridges under three passwords, a credentials file for them, every answer sent twice:
// the same settings file applied to two equal fleets one device at a time and eight at a time
// gives the same records, the same summary and one write per device.
TEST_F(CliParallelTest, ApplyToAFleetWithThreePasswordsGivesTheSameResultInAnyWindow) {
  const json fleet = Fleet(9, {"pw-one", "pw-two", "pw three"});
  linkprobe::support::SimProcess one, eight;
  const fs::path log_one = dir_ / "one.log", log_eight = dir_ / "eight.log";
  // Every answer comes twice: a duplicate must neither settle another request nor make one
  // go out again.
  Start(one, fleet, log_one, {"--duplicate-replies"});
  Start(eight, fleet, log_eight, {"--duplicate-replies"});
  std::string lines;
  for (int i = 1; i <= 9; ++i) {
    if (i % 3 != 0) lines += Mac(i) + " " + (i % 3 == 1 ? "pw-one" : "pw-two") + "\n";
  }
  const fs::path credentials = WriteFile("credentials", lines + "* pw three\n");

  // Every device's record, exported eight at a time, is the file applied below, with new
  // ports and aliases.
  const fs::path file = dir_ / "site.json";
  const ProcessResult exported =
      Cli(one.port(), {"--credentials", credentials.string(), "--parallel", "8", "export", "--all",
                       "-o", file.string()});
  ASSERT_EQ(exported.exit_code, 0) << exported.err;
  json settings = json::parse(linkprobe::support::ReadTextFile(file));
  ASSERT_EQ(settings["devices"].size(), 9u) << settings;
  for (std::size_t i = 0; i < 9; ++i) {
    json& d = settings["devices"][i];
    EXPECT_EQ(d["mac"], Mac(static_cast<int>(i) + 1)) << "not in MAC order: " << settings;
    d["port"] = 9000 + static_cast<int>(i);
    if (i % 2 == 0) d["alias"] = "Moved" + std::to_string(i);
  }
  std::ofstream(file, std::ios::trunc) << settings.dump();

  std::map<std::string, json> docs;
  std::map<std::string, std::string> tables;
  for (const auto& [window, port] : {std::pair{"1", one.port()}, std::pair{"8", eight.port()}}) {
    const ProcessResult applied = Cli(port, {"--json", "--credentials", credentials.string(),
                                             "--parallel", window, "apply", file.string()});
    ASSERT_EQ(applied.exit_code, 0) << window << ": " << applied.err << applied.out;
    docs[window] = Json(applied);
    const ProcessResult again = Cli(port, {"--credentials", credentials.string(), "--parallel",
                                           window, "apply", file.string()});
    ASSERT_EQ(again.exit_code, 0) << window << ": " << again.err;
    tables[window] = again.out;
  }
  EXPECT_EQ(docs["1"], docs["8"]);
  EXPECT_EQ(tables["1"], tables["8"]);
  EXPECT_EQ(docs["8"]["summary"], json({{"written", 9}})) << docs["8"];
  ASSERT_EQ(docs["8"]["devices"].size(), 9u);
  for (std::size_t i = 0; i < 9; ++i) {
    EXPECT_EQ(docs["8"]["devices"][i]["mac"], Mac(static_cast<int>(i) + 1));
  }
  // One write per device on each fleet: no repeat answered a duplicate.
  EXPECT_EQ(Received(log_one, "0x0001"), 9);
  EXPECT_EQ(Received(log_eight, "0x0001"), 9);

  // Both fleets hold the file now, read back with each device's password.
  std::map<std::string, std::string> exports;
  for (const auto& [name, port] : {std::pair{"1", one.port()}, std::pair{"8", eight.port()}}) {
    const ProcessResult r = Cli(port, {"--credentials", credentials.string(), "export", "--all"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    exports[name] = r.out;
  }
  EXPECT_EQ(exports["1"], exports["8"]);
  EXPECT_EQ(json::parse(exports["8"])["devices"], settings["devices"]);
}

// Every device command on two named devices and on --all: a result per device in the order
// chosen, and what reached the devices.
TEST_F(CliParallelTest, EveryDeviceCommandTakesSeveralDevicesAndAll) {
  linkprobe::support::SimProcess sim;
  const fs::path log = dir_ / "sim.log";
  // Restarted bridges are silent for 300 ms: the next command's discovery lists them.
  Start(sim, Fleet(4, {"s3cret"}), log, {"--reboot-silence-ms", "300"});
  const std::map<std::string, std::string> env = {{"LINKPROBE_PASSWORD", "s3cret"}};
  const fs::path fresh = WriteFile("fresh", "n3w-pw\n");
  const std::vector<std::string> named = {Mac(3), "Door1"};  // by MAC and by alias
  const std::vector<std::string> named_macs = {Mac(3), Mac(1)};
  const std::vector<std::string> all_macs = {Mac(1), Mac(2), Mac(3), Mac(4)};
  const struct {
    std::vector<std::string> command;  // the devices or --all go after it
    std::string result;
    std::string request;  // the request each device got once
  } cases[] = {
      {{"read"}, "read", "0x0002"},
      {{"uri"}, "written", "0x0005"},
      {{"reboot"}, "restarting", "0x0003"},
      {{"reboot", "--wait", "20"}, "back", "0x0003"},
  };
  for (const auto& c : cases) {
    for (const bool all : {false, true}) {
      std::vector<std::string> args = {"--json", "--parallel", "3"};
      args.insert(args.end(), c.command.begin(), c.command.end());
      if (all) {
        args.push_back("--all");
      } else {
        args.insert(args.end(), named.begin(), named.end());
      }
      if (c.command[0] == "uri") args.push_back("http://10.0.0.1/ok");
      const std::size_t before = static_cast<std::size_t>(Received(log, c.request));
      const ProcessResult r = Cli(sim.port(), args, env);
      const std::string what = c.command[0] + (all ? " --all" : " named");
      ASSERT_EQ(r.exit_code, 0) << what << ": " << r.err << r.out;
      const json doc = Json(r);
      EXPECT_EQ(ResultMacs(doc), all ? all_macs : named_macs) << what << ": " << doc;
      for (const auto& result : doc["results"]) EXPECT_EQ(result["result"], c.result) << what;
      if (c.command[0] == "read") {
        EXPECT_EQ(doc["results"][0]["config"]["alias"], all ? "Door1" : "Door3") << doc;
      } else {
        // Reads repeat while unanswered; writes and restarts went to each device once.
        EXPECT_EQ(Received(log, c.request),
                  static_cast<int>(before + (all ? all_macs : named_macs).size()))
            << what;
      }
    }
  }
  // A device named twice is taken once; text output is one table row per device.
  const ProcessResult twice = Cli(sim.port(), {"read", Mac(2), "Door2", Mac(4)}, env);
  ASSERT_EQ(twice.exit_code, 0) << twice.err;
  EXPECT_NE(twice.err.find("names the same device"), std::string::npos) << twice.err;
  EXPECT_NE(twice.err.find("2 of 2 devices read"), std::string::npos) << twice.err;

  // export --all, then passwd on named devices and on --all: every device proves the new
  // password with a read under it.
  const ProcessResult exported = Cli(sim.port(), {"export", "--all"}, env);
  ASSERT_EQ(exported.exit_code, 0) << exported.err;
  ASSERT_EQ(json::parse(exported.out)["devices"].size(), 4u) << exported.out;
  const ProcessResult some = Cli(
      sim.port(), {"--json", "passwd", Mac(2), Mac(4), "--new-password-file", fresh.string()}, env);
  ASSERT_EQ(some.exit_code, 0) << some.err;
  EXPECT_EQ(ResultMacs(Json(some)), (std::vector<std::string>{Mac(2), Mac(4)}));
  const fs::path credentials =
      WriteFile("credentials", Mac(2) + " n3w-pw\n" + Mac(4) + " n3w-pw\n* s3cret\n");
  const fs::path newer = WriteFile("newer", "newer-pw\n");
  const ProcessResult all =
      Cli(sim.port(), {"--json", "--credentials", credentials.string(), "passwd", "--all",
                       "--new-password-file", newer.string()});
  ASSERT_EQ(all.exit_code, 0) << all.err;
  const json doc = Json(all);
  EXPECT_EQ(ResultMacs(doc), all_macs);
  for (const auto& result : doc["results"]) EXPECT_EQ(result["result"], "changed") << doc;
  const ProcessResult read =
      Cli(sim.port(), {"read", "--all"}, {{"LINKPROBE_PASSWORD", "newer-pw"}});
  EXPECT_EQ(read.exit_code, 0) << read.err;
}

// Both ways to name no device, or both at once, are usage errors before anything is sent.
TEST_F(CliParallelTest, DevicesAndAllTogetherOrNeitherAreRefused) {
  linkprobe::support::SimProcess sim;
  const fs::path log = dir_ / "sim.log";
  Start(sim, Fleet(1, {"s3cret"}), log);
  const std::vector<std::vector<std::string>> cases = {
      {"read", "--all", Mac(1)},   {"uri", "--all", Mac(1), "http://x/"}, {"uri", "http://x/"},
      {"reboot", "--all", Mac(1)}, {"export", "--all", Mac(1)},           {"export"},
      {"passwd", "--all", Mac(1)}, {"--parallel", "0", "read", Mac(1)},
  };
  for (const auto& args : cases) {
    const ProcessResult r = Cli(sim.port(), args, {{"LINKPROBE_PASSWORD", "s3cret"}});
    EXPECT_EQ(r.exit_code, 2) << args[0] << " " << args[1] << ": " << r.err;
  }
  EXPECT_EQ(Received(log, "0x0004"), 0);  // not even a discovery
}

// One device of the fleet is listed by discovery but never answers a request: the others
// are read and written, and that one is reported with exit status 3.
TEST_F(CliParallelTest, ADeviceThatNeverAnswersLeavesTheOthersDone) {
  linkprobe::support::SimProcess sim;
  const fs::path log = dir_ / "sim.log";
  Start(sim, Fleet(6, {"s3cret"}), log);
  MutingRelay relay(Mac(3));
  const uint16_t port = relay.Start(sim.port());
  ASSERT_NE(port, 0);
  const std::map<std::string, std::string> env = {{"LINKPROBE_PASSWORD", "s3cret"}};

  const ProcessResult read = Cli(port, {"--json", "--parallel", "4", "read", "--all"}, env);
  EXPECT_EQ(read.exit_code, 3) << read.err;
  const json doc = Json(read);
  ASSERT_EQ(doc["results"].size(), 6u) << doc;
  for (std::size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(doc["results"][i]["found"]["mac"], Mac(static_cast<int>(i) + 1));
    EXPECT_EQ(doc["results"][i]["result"], i == 2 ? "no answer" : "read") << doc;
  }

  json settings = {{"devices", json::array()}};
  for (int i = 1; i <= 6; ++i) settings["devices"].push_back({{"mac", Mac(i)}, {"port", 7000 + i}});
  const fs::path file = WriteFile("site.json", settings.dump());
  const ProcessResult applied =
      Cli(port, {"--json", "--parallel", "4", "apply", file.string()}, env);
  EXPECT_EQ(applied.exit_code, 3) << applied.err;
  const json result = Json(applied);
  ASSERT_EQ(result["devices"].size(), 6u) << result;
  for (std::size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(result["devices"][i]["result"], i == 2 ? "no answer" : "written") << result;
  }
  EXPECT_EQ(Received(log, "0x0001"), 5);
  EXPECT_EQ(Received(log, "0x0002", Mac(3)), 0);
  EXPECT_GT(relay.muted(), 0);
}

}  // namespace
