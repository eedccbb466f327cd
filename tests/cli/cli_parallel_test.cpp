// Device commands on many devices at once with the real linkprobe-cli against linkprobe-sim
// fleets on loopback: several devices and --all for every device command, the same records
// and summary whatever the window, per-device passwords in flight together, and a device that
// never answers among devices that do; the same for one page file uploaded to every device.
// The simulator's datagram log shows what reached the devices.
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
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "protocol/address_text.h"
#include "protocol/packet.h"
#include "testkit/fleet.h"
#include "testkit/process.h"
#include "testkit/relay.h"
#include "tests/support/expectations.h"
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
// discovery to one MAC (with `pages_only`, its page writes of an upload): that device is
// listed and then never answers them.
class MutingRelay {
 public:
  explicit MutingRelay(const std::string& mac, bool pages_only = false)
      : mac_(*linkprobe::ParseMac(mac)), pages_only_(pages_only) {}

  // The relay's port, which the tool is pointed at; 0 when it could not bind.
  uint16_t Start(uint16_t sim_port) {
    relay_ = std::make_unique<Relay>(sim_port, [this](const Relay::Bytes& datagram, Relay&) {
      const uint16_t command = linkprobe::PacketCommand(datagram.data());
      if (command == linkprobe::CMD_DISCOVER || linkprobe::PacketMac(datagram.data()) != mac_ ||
          (pages_only_ && command != linkprobe::CMD_WRITE_PAGE)) {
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
  const bool pages_only_;
  std::atomic<int> muted_{0};
  std::unique_ptr<Relay> relay_;  // last: its thread ends before what its hook uses goes
};

// Loses the first copy of every page write that follows an acknowledged page and hands the
// tool, in its place, the device's acknowledgement of the page before once more: a late
// duplicate, sealed and genuine, that arrives while the next page waits for its own.
class LateAckRelay {
 public:
  uint16_t Start(uint16_t sim_port) {
    relay_ = std::make_unique<Relay>(
        sim_port,
        [this](const Relay::Bytes& datagram, Relay& relay) {
          if (linkprobe::PacketCommand(datagram.data()) != linkprobe::CMD_WRITE_PAGE) return true;
          const auto mac = linkprobe::PacketMac(datagram.data());
          const auto held = last_ack_.find(mac);
          if (held == last_ack_.end() ||
              !lost_.insert({mac, linkprobe::PacketArgument(datagram.data())}).second) {
            return true;
          }
          relay.FromDevice(held->second.data());
          ++late_;
          return false;
        },
        [this](const Relay::Bytes& datagram, Relay&) {
          if (linkprobe::PacketCommand(datagram.data()) == linkprobe::REPLY_WRITE_PAGE) {
            last_ack_[linkprobe::PacketMac(datagram.data())] = datagram;
          }
          return true;
        });
    return relay_->port();
  }
  int late() const { return late_; }

 private:
  // The relay thread's alone.
  std::map<linkprobe::MacAddress, Relay::Bytes> last_ack_;
  std::set<std::pair<linkprobe::MacAddress, uint16_t>> lost_;
  std::atomic<int> late_{0};
  std::unique_ptr<Relay> relay_;  // last: its thread ends before what its hooks use goes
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
  // With `web`, each bridge serves the page in its flash over HTTP (sim.http_port(i)).
  void Start(linkprobe::support::SimProcess& sim, const json& bridges, const fs::path& log,
             std::vector<std::string> options = {}, bool web = false) {
    const fs::path fleet = dir_ / ("fleet-" + log.filename().string() + ".json");
    std::ofstream(fleet) << bridges.dump();
    options.insert(options.end(), {"--fleet", fleet.string(), "--log", log.string()});
    if (web) options.insert(options.end(), {"--http-port", "0"});
    ASSERT_TRUE(sim.Start(linkprobe::support::LoopbackSimCommand(options),
                          web ? static_cast<int>(bridges.size()) : 0))
        << sim.error();
  }

  // Page writes in `log` by device and page number: {mac, page} -> copies received.
  static std::map<std::pair<std::string, int>, int> PageWrites(const fs::path& log) {
    std::map<std::pair<std::string, int>, int> writes;
    for (const auto& e : linkprobe::support::ReadSimLog(log.string())) {
      if (!e.received() || !e.Has("command=0x0005")) continue;
      const std::size_t mac = e.summary.find("mac=");
      ++writes[{e.summary.substr(mac + 4, 17), linkprobe::PacketArgument(e.bytes.data())}];
    }
    return writes;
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

// `text` with the seconds that end a line (" 0.42", blanks before them) taken off.
std::string WithoutSeconds(const std::string& text) {
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  std::istringstream in(text);
  std::string out, line;
  while (std::getline(in, line)) {
    std::size_t n = line.size();
    if (n >= 4 && digit(line[n - 1]) && digit(line[n - 2]) && line[n - 3] == '.') {
      std::size_t start = n - 3;
      while (start > 0 && digit(line[start - 1])) --start;
      if (start < n - 3 && start > 0 && line[start - 1] == ' ') {
        while (start > 0 && line[start - 1] == ' ') --start;
        line.resize(start);
      }
    }
    out += line + "\n";
  }
  return out;
}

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

// One page file to a fleet of six bridges under three passwords, every answer sent twice, one
// device at a time and eight at a time: the same results and the same summary, each bridge
// serves the file, and each page reached each bridge exactly once (a repeated acknowledgement
// neither settled the next page nor made anything go out again).
TEST_F(CliParallelTest, UploadPageToAFleetGivesTheSameResultInAnyWindow) {
  const json fleet = Fleet(6, {"pw-one", "pw-two", "pw three"});
  linkprobe::support::SimProcess one, eight;
  const fs::path log_one = dir_ / "one.log", log_eight = dir_ / "eight.log";
  Start(one, fleet, log_one, {"--duplicate-replies"}, true);
  Start(eight, fleet, log_eight, {"--duplicate-replies"}, true);
  std::string lines;
  for (int i = 1; i <= 6; ++i) {
    if (i % 3 != 0) lines += Mac(i) + " " + (i % 3 == 1 ? "pw-one" : "pw-two") + "\n";
  }
  const fs::path credentials = WriteFile("credentials", lines + "* pw three\n");
  std::string page = "<!doctype html><title>fleet</title>\n";
  for (int line = 0; page.size() < 1500; ++line) page += "line " + std::to_string(line) + "\n";
  const fs::path file = WriteFile("page.html", page);

  // The seconds differ from run to run; everything else must not.
  std::map<std::string, json> docs;
  std::map<std::string, std::string> tables;
  for (const auto& [window, port] : {std::pair{"1", one.port()}, std::pair{"8", eight.port()}}) {
    const ProcessResult r =
        Cli(port, {"--json", "--credentials", credentials.string(), "--parallel", window, "upload",
                   "--page", file.string(), "--all"});
    ASSERT_EQ(r.exit_code, 0) << window << ": " << r.err << r.out;
    docs[window] = Json(r);
    EXPECT_NE(r.err.find("6 of 6 devices took"), std::string::npos) << r.err;
    for (json& result : docs[window]["results"]) result.erase("seconds");
    const ProcessResult table =
        Cli(port, {"--credentials", credentials.string(), "--parallel", window, "upload", "--page",
                   file.string(), Mac(4), "Door2", Mac(6), Mac(1)});
    ASSERT_EQ(table.exit_code, 0) << window << ": " << table.err;
    tables[window] = WithoutSeconds(table.out);
  }
  EXPECT_EQ(docs["1"], docs["8"]);
  EXPECT_EQ(tables["1"], tables["8"]);
  EXPECT_EQ(ResultMacs(docs["8"]),
            (std::vector<std::string>{Mac(1), Mac(2), Mac(3), Mac(4), Mac(5), Mac(6)}));
  const int pages = docs["8"]["results"][0]["pages"].get<int>();
  EXPECT_GE(pages, 7) << docs["8"];  // the directory page and the file's six or more
  for (const json& result : docs["8"]["results"]) {
    EXPECT_EQ(result["result"], "done") << result;
    EXPECT_EQ(result["pages_done"], pages) << result;
  }
  // The named run's rows keep the order given.
  std::vector<std::size_t> rows;
  for (const std::string& name : {Mac(4), std::string("Door2"), Mac(6), Mac(1)}) {
    rows.push_back(tables["8"].find("\n" + name + " "));
    ASSERT_NE(rows.back(), std::string::npos) << name << "\n" << tables["8"];
  }
  EXPECT_TRUE(std::is_sorted(rows.begin(), rows.end())) << tables["8"];

  for (const auto& [name, sim, log] :
       {std::tuple{"1", &one, log_one}, std::tuple{"8", &eight, log_eight}}) {
    for (std::size_t i = 0; i < 6; ++i) {
      EXPECT_TRUE(linkprobe::support::ServesPage("127.0.0.1", sim->http_port(i), page))
          << name << " " << i;
    }
    // Each page once per upload: twice to the four devices both runs named, once to the others.
    const auto writes = PageWrites(log);
    std::set<int> page_numbers;
    for (const auto& [key, copies] : writes) {
      const int n = std::stoi(key.first.substr(15), nullptr, 16);
      EXPECT_EQ(copies, n == 3 || n == 5 ? 1 : 2)
          << name << " " << key.first << " page " << key.second;
      page_numbers.insert(key.second);
    }
    EXPECT_EQ(writes.size(), 6 * page_numbers.size()) << name;
    EXPECT_EQ(page_numbers.size(), static_cast<std::size_t>(pages)) << name;
  }
}

// One bridge among five never answers: with `pages`, only its page writes (its read proves the
// password), else every request. The others take the file, it ends as "no answer" with exit
// status 3, and its unacknowledged page was repeated on a timer that backs off from the
// --retry-after floor rather than every 50 ms.
TEST_F(CliParallelTest, UploadPageWithASilentDeviceLeavesTheOthersDone) {
  for (const bool pages_only : {false, true}) {
    SCOPED_TRACE(pages_only ? "silent to pages" : "silent");
    linkprobe::support::SimProcess sim;
    const fs::path log = dir_ / (pages_only ? "pages.log" : "all.log");
    Start(sim, Fleet(5, {"s3cret"}), log, {}, true);
    MutingRelay relay(Mac(3), pages_only);
    const uint16_t port = relay.Start(sim.port());
    ASSERT_NE(port, 0);
    const std::string page = "<!doctype html><title>four of five</title>";
    const fs::path file = WriteFile("page.html", page);

    const ProcessResult r = Cli(port,
                                {"--json", "--parallel", "4", "upload", "--page", file.string(),
                                 "--all", "--retry-after", "50"},
                                {{"LINKPROBE_PASSWORD", "s3cret"}});
    EXPECT_EQ(r.exit_code, 3) << r.err;
    const json doc = Json(r);
    EXPECT_EQ(doc["exit"], 3) << doc;
    ASSERT_EQ(doc["results"].size(), 5u) << doc;
    for (std::size_t i = 0; i < 5; ++i) {
      const json& result = doc["results"][i];
      EXPECT_EQ(result["found"]["mac"], Mac(static_cast<int>(i) + 1));
      EXPECT_EQ(result["result"], i == 2 ? "no answer" : "done") << result;
      EXPECT_EQ(result["pages_done"], i == 2 ? 0 : result["pages"].get<int>()) << result;
      if (i != 2) {
        EXPECT_TRUE(linkprobe::support::ServesPage("127.0.0.1", sim.http_port(i), page));
      }
    }
    const std::string error = doc["results"][2]["error"].get<std::string>();
    EXPECT_NE(error.find(pages_only ? "no acknowledgement for 7 s" : "read before the upload"),
              std::string::npos)
        << error;
    EXPECT_NE(r.err.find("4 of 5 devices took"), std::string::npos) << r.err;
    EXPECT_EQ(Received(log, "0x0005", Mac(3)), 0);
    if (pages_only) {
      // In its 7 s the first page went out again on a doubling wait: a fixed 50 ms cadence
      // would have sent some 140 copies.
      EXPECT_GE(relay.muted(), 3);
      EXPECT_LE(relay.muted(), 12);
    }
  }
}

// Every page after the first is lost once and a late copy of the acknowledgement of the page
// before arrives instead: no page counts as written on it, each is repeated until the device
// itself acknowledges it, and every bridge ends up holding the whole file.
TEST_F(CliParallelTest, UploadPageIsNotSettledByALateAcknowledgementOfThePageBefore) {
  linkprobe::support::SimProcess sim;
  const fs::path log = dir_ / "sim.log";
  Start(sim, Fleet(3, {"pw-a", "pw-b", "pw-c"}), log, {}, true);
  LateAckRelay relay;
  const uint16_t port = relay.Start(sim.port());
  ASSERT_NE(port, 0);
  const fs::path credentials =
      WriteFile("credentials", Mac(1) + " pw-a\n" + Mac(2) + " pw-b\n" + Mac(3) + " pw-c\n");
  std::string page = "<!doctype html><title>late</title>\n";
  for (int line = 0; page.size() < 900; ++line) page += "row " + std::to_string(line) + "\n";
  const fs::path file = WriteFile("page.html", page);

  const ProcessResult r =
      Cli(port, {"--json", "--credentials", credentials.string(), "--parallel", "3", "upload",
                 "--page", file.string(), "--all", "--retry-after", "20"});
  ASSERT_EQ(r.exit_code, 0) << r.err << r.out;
  const json doc = Json(r);
  ASSERT_EQ(doc["results"].size(), 3u) << doc;
  const int pages = doc["results"][0]["pages"].get<int>();
  ASSERT_GE(pages, 4) << doc;
  EXPECT_EQ(relay.late(), 3 * (pages - 1));
  const auto writes = PageWrites(log);
  EXPECT_EQ(writes.size(), static_cast<std::size_t>(3 * pages));
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(doc["results"][i]["result"], "done") << doc;
    EXPECT_TRUE(linkprobe::support::ServesPage("127.0.0.1", sim.http_port(i), page)) << i;
  }
}

}  // namespace
