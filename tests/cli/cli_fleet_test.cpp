// Fleet provisioning with the real linkprobe-cli against linkprobe-sim fleets on loopback:
// passwords per device from a credentials file, the plan of `apply --dry-run`, the checks
// that stop `apply` before any write, and `plan-ips`. The simulator's datagram log shows
// what reached the devices.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/files.h"
#include "tests/support/fleet.h"
#include "tests/support/process.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using linkprobe::support::ProcessResult;

const std::string kBin = LINKPROBE_BIN_DIR;
const std::string kA = "02:00:00:00:00:01";
const std::string kB = "02:00:00:00:00:02";
const std::string kC = "02:00:00:00:00:03";

class CliFleetTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir_.valid()); }

  // linkprobe-sim with `bridges` (its --fleet entries), logging every datagram.
  void StartSim(const json& bridges, std::vector<std::string> options = {}) {
    std::ofstream(dir_ / "fleet.json") << bridges.dump();
    options.insert(options.end(),
                   {"--fleet", (dir_ / "fleet.json").string(), "--log", log().string()});
    ASSERT_TRUE(sim_.Start(linkprobe::support::LoopbackSimCommand(options))) << sim_.error();
  }
  fs::path log() const { return dir_ / "sim.log"; }

  // Requests of `command` (0x0001 write, 0x0002 read) the simulator received so far.
  int Received(const std::string& command) const {
    int n = 0;
    for (const auto& e : linkprobe::support::ReadSimLog(log().string())) {
      n += e.received() && e.Has("command=" + command);
    }
    return n;
  }

  ProcessResult Cli(std::vector<std::string> args, std::map<std::string, std::string> env = {}) {
    std::vector<std::string> argv = {kBin + "/linkprobe-cli",
                                     "--broadcast",
                                     "127.0.0.1",
                                     "--device-port",
                                     std::to_string(sim_.port()),
                                     "--local-port",
                                     "0",
                                     "--timeout",
                                     "1.5"};
    argv.insert(argv.end(), args.begin(), args.end());
    linkprobe::support::ProcessOptions options;
    options.unset_env = {"LINKPROBE_PASSWORD"};
    options.set_env = std::move(env);
    const ProcessResult r = linkprobe::support::RunProcess(argv, options, std::chrono::seconds(60));
    EXPECT_TRUE(r.started) << r.error;
    EXPECT_FALSE(r.timed_out) << "linkprobe-cli overran its deadline";
    return r;
  }

  static json Json(const ProcessResult& r) {
    json doc = json::parse(r.out, nullptr, false);
    EXPECT_FALSE(doc.is_discarded()) << "stdout is no JSON: " << r.out << "\nstderr: " << r.err;
    return doc;
  }

  // A file of mode `mode` holding `text`.
  fs::path WriteFile(const std::string& name, const std::string& text, mode_t mode = 0600) {
    const fs::path path = dir_ / name;
    std::ofstream(path, std::ios::trunc) << text;
    EXPECT_EQ(chmod(path.c_str(), mode), 0);
    return path;
  }

  // The configuration record of `mac`, read with the credentials file `credentials`.
  json Read(const std::string& mac, const fs::path& credentials) {
    const ProcessResult r = Cli({"--json", "--credentials", credentials.string(), "read", mac});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return Json(r)["config"];
  }

  linkprobe::support::TempDir dir_;
  linkprobe::support::SimProcess sim_;
};

TEST_F(CliFleetTest, ThreePasswordsExportedAndAppliedThroughACredentialsFile) {
  StartSim(json::array(
      {{{"mac", kA}, {"alias", "Gate"}, {"ip", "192.168.1.21"}, {"password", "pa55-a"}},
       {{"mac", kB}, {"alias", "Lobby"}, {"ip", "192.168.1.22"}, {"password", "pa55-b"}},
       {{"mac", kC}, {"alias", "Dock"}, {"ip", "192.168.1.23"}, {"password", "pa55 c"}}}));
  // C has no line of its own: it gets the "*" line, whose password holds a space.
  const fs::path credentials =
      WriteFile("credentials", "# site\n" + kA + " pa55-a\n" + kB + "\tpa55-b\n* pa55 c\n");

  // One password for all: two devices refuse, and no file is left behind.
  const fs::path file = dir_ / "site.json";
  const ProcessResult single =
      Cli({"export", kA, kB, kC, "-o", file.string()}, {{"LINKPROBE_PASSWORD", "pa55-a"}});
  EXPECT_EQ(single.exit_code, 1) << single.err;
  EXPECT_NE(single.err.find("nothing written to " + file.string()), std::string::npos)
      << single.err;
  EXPECT_FALSE(fs::exists(file));

  const ProcessResult exported =
      Cli({"--credentials", credentials.string(), "export", kA, kB, kC, "-o", file.string()});
  ASSERT_EQ(exported.exit_code, 0) << exported.err;
  json settings = json::parse(linkprobe::support::ReadTextFile(file));
  ASSERT_EQ(settings["devices"].size(), 3u) << settings;
  for (auto& d : settings["devices"])
    d["port"] = 8000 + (d["mac"] == kA ? 1 : d["mac"] == kB ? 2 : 3);
  std::ofstream(file, std::ios::trunc) << settings.dump();

  const ProcessResult applied =
      Cli({"--json", "--credentials", credentials.string(), "apply", file.string()});
  ASSERT_EQ(applied.exit_code, 0) << applied.err << applied.out;
  const json doc = Json(applied);
  ASSERT_EQ(doc["results"].size(), 3u);
  for (const auto& r : doc["results"]) {
    EXPECT_EQ(r["result"], "written") << r;
    EXPECT_EQ(r["changed"], json::array({"port"})) << r;
  }
  EXPECT_EQ(Read(kA, credentials)["port"], 8001);
  EXPECT_EQ(Read(kB, credentials)["port"], 8002);
  EXPECT_EQ(Read(kC, credentials)["port"], 8003);
  // One write per device; the same file again writes nothing.
  EXPECT_EQ(Received("0x0001"), 3);
  const ProcessResult again = Cli({"--credentials", credentials.string(), "apply", file.string()});
  ASSERT_EQ(again.exit_code, 0) << again.err;
  EXPECT_EQ(std::count(again.out.begin(), again.out.end(), '\n'), 4) << again.out;
  EXPECT_NE(again.out.find("unchanged"), std::string::npos) << again.out;
  EXPECT_EQ(Received("0x0001"), 3);
  for (const auto* r : {&single, &exported, &applied, &again}) {
    EXPECT_EQ((r->out + r->err).find("pa55"), std::string::npos) << r->out << r->err;
  }
}

TEST_F(CliFleetTest, CredentialsFilesOthersCouldReadOrThatAreMalformedAreRefused) {
  StartSim(json::array({{{"mac", kA}, {"password", "s3cret-pw"}}}));
  const fs::path fifo = dir_ / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const struct {
    const char* name;
    fs::path path;
    const char* words;
  } cases[] = {
      {"readable by others", WriteFile("c644", kA + " s3cret-pw\n", 0644),
       ": its mode 0644 lets other users read or change it"},
      {"writable by the group", WriteFile("c620", kA + " s3cret-pw\n", 0620), ": its mode 0620"},
      {"malformed line", WriteFile("bad", kA + " x\ns3cret-pw\n"),
       ": line 2: expected a MAC address"},
      {"a FIFO", fifo, ": not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ProcessResult r = Cli({"--json", "--credentials", c.path.string(), "read", kA});
    EXPECT_EQ(r.exit_code, 2) << r.err;
    EXPECT_NE(r.err.find(c.path.string() + c.words), std::string::npos) << r.err;
    EXPECT_FALSE(Json(r).value("ok", true));
    EXPECT_EQ((r.out + r.err).find("s3cret"), std::string::npos) << r.out << r.err;
  }
  EXPECT_TRUE(linkprobe::support::ReadSimLog(log().string()).empty());  // nothing was sent
  // The same line in a private file works.
  EXPECT_EQ(Read(kA, WriteFile("good", kA + " s3cret-pw\n"))["alias"], "ORVANTE-RELAY");
}

TEST_F(CliFleetTest, DryRunListsTheChangesAndSendsNoWrite) {
  StartSim(json::array({{{"mac", kA}, {"alias", "Gate"}, {"ip", "192.168.1.21"}},
                        {{"mac", kB}, {"alias", "Lobby\x1b[2J"}, {"ip", "192.168.1.22"}}}));
  const fs::path credentials = WriteFile("credentials", "* \n");
  const fs::path file = WriteFile(
      "plan.json",
      json{{"devices",
            {{{"mac", kA}, {"ip", "192.168.1.50"}, {"port", 81}}, {{"mac", kB}, {"port", 80}}}}}
          .dump());
  const ProcessResult plan =
      Cli({"--credentials", credentials.string(), "apply", "--dry-run", file.string()});
  ASSERT_EQ(plan.exit_code, 0) << plan.err;
  EXPECT_NE(plan.out.find(kA + " (Gate): would change\n  ip: 192.168.1.21 -> 192.168.1.50\n"
                               "  port: 80 -> 81\n"),
            std::string::npos)
      << plan.out;
  EXPECT_NE(plan.out.find(kB + " (Lobby\\x1b[2J): unchanged\n"), std::string::npos) << plan.out;
  EXPECT_NE(plan.err.find("1 device(s) would change, 1 unchanged, 0 problem(s); nothing was "
                          "written"),
            std::string::npos)
      << plan.err;

  const ProcessResult j =
      Cli({"--json", "--credentials", credentials.string(), "apply", "--dry-run", file.string()});
  ASSERT_EQ(j.exit_code, 0) << j.err;
  const json doc = Json(j);
  EXPECT_EQ(doc["devices"][0]["changes"],
            json::parse(R"([{"field": "ip", "old": "192.168.1.21", "new": "192.168.1.50"},
                            {"field": "port", "old": "80", "new": "81"}])"));
  EXPECT_EQ(doc["devices"][1]["status"], "unchanged");

  // Two runs read each device once and wrote nothing.
  EXPECT_EQ(Received("0x0002"), 4);
  EXPECT_EQ(Received("0x0001"), 0);
  EXPECT_EQ(Read(kA, credentials)["ip"], "192.168.1.21");
}

TEST_F(CliFleetTest, ProblemsStopApplyBeforeAnyWrite) {
  // C is on the segment but not in any file.
  StartSim(json::array({{{"mac", kA}, {"ip", "192.168.1.21"}},
                        {{"mac", kB}, {"ip", "192.168.1.22"}},
                        {{"mac", kC}, {"ip", "192.168.1.23"}}}));
  const fs::path credentials = WriteFile("credentials", "* \n");
  const struct {
    const char* name;
    json devices;
    const char* words;
  } cases[] = {
      {"an IP a device outside the file has",
       {{{"mac", kA}, {"port", 81}}, {{"mac", kB}, {"ip", "192.168.1.23"}}},
       "ip 192.168.1.23 is held by 02:00:00:00:00:03, a device not in the file"},
      {"a gateway outside the subnet",
       {{{"mac", kA}, {"gateway", "10.0.0.1"}}, {{"mac", kB}, {"port", 82}}},
       "gateway 10.0.0.1 is outside the subnet 192.168.1.0/24 of ip 192.168.1.21"},
      {"the same MAC twice",
       {{{"mac", kA}, {"port", 81}}, {{"mac", kB}, {"port", 82}}, {{"mac", kA}, {"port", 83}}},
       "the file names 02:00:00:00:00:01 twice (records 1 and 3)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = WriteFile("batch.json", json{{"devices", c.devices}}.dump());
    const ProcessResult r = Cli({"--credentials", credentials.string(), "apply", file.string()});
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_NE(r.out.find("  problem: " + std::string(c.words)), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("nothing was written (--force writes despite the problems)"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(Received("0x0001"), 0);
  }
  // --force writes the last batch: A twice, the later record last.
  const ProcessResult forced = Cli(
      {"--credentials", credentials.string(), "apply", "--force", (dir_ / "batch.json").string()});
  EXPECT_EQ(forced.exit_code, 0) << forced.err;
  EXPECT_EQ(Received("0x0001"), 3);
  EXPECT_EQ(Read(kA, credentials)["port"], 83);
}

TEST_F(CliFleetTest, PlanIpsThenApplyGivesConsecutiveAddressesInMacOrder) {
  // Listed out of MAC order, each with its own alias and port.
  StartSim(json::array({{{"mac", kC}, {"alias", "Dock"}, {"ip", "192.168.1.23"}},
                        {{"mac", kA}, {"alias", "Gate"}, {"ip", "192.168.1.24"}},
                        {{"mac", kB}, {"alias", "Lobby"}, {"ip", "192.168.1.25"}}}));
  const fs::path credentials = WriteFile("credentials", "* \n");
  const fs::path file = dir_ / "ips.csv";
  const ProcessResult small = Cli({"--credentials", credentials.string(), "plan-ips",
                                   "192.168.1.50-192.168.1.51", "-o", file.string()});
  EXPECT_EQ(small.exit_code, 2) << small.err;
  EXPECT_NE(small.err.find("has 2 address(es) for 3 devices"), std::string::npos) << small.err;
  EXPECT_FALSE(fs::exists(file));

  const ProcessResult plan = Cli({"--credentials", credentials.string(), "plan-ips",
                                  "192.168.1.50-192.168.1.99", "-o", file.string()});
  ASSERT_EQ(plan.exit_code, 0) << plan.err;
  const std::string csv = linkprobe::support::ReadTextFile(file);
  EXPECT_NE(csv.find(kA + ",Gate,http-server,192.168.1.50,255.255.255.0,192.168.1.1,80,"),
            std::string::npos)
      << csv;
  EXPECT_NE(csv.find(kB + ",Lobby,http-server,192.168.1.51,"), std::string::npos) << csv;
  EXPECT_NE(csv.find(kC + ",Dock,http-server,192.168.1.52,"), std::string::npos) << csv;
  EXPECT_EQ(Received("0x0001"), 0);

  const ProcessResult applied =
      Cli({"--json", "--credentials", credentials.string(), "apply", file.string()});
  ASSERT_EQ(applied.exit_code, 0) << applied.err << applied.out;
  const ProcessResult found = Cli({"--json", "discover"});
  ASSERT_EQ(found.exit_code, 0) << found.err;
  std::map<std::string, std::string> ip;
  const json devices = Json(found)["devices"];
  for (const auto& d : devices) ip[d["mac"]] = d["ip"];
  EXPECT_EQ(ip, (std::map<std::string, std::string>{
                    {kA, "192.168.1.50"}, {kB, "192.168.1.51"}, {kC, "192.168.1.52"}}));
}

}  // namespace
