// The real linkprobe-cli against linkprobe-sim processes on loopback: watching the segment
// (a device that goes offline when its simulator stops), shared IP addresses and aliases,
// waiting for a device to come back after a restart, and one page written to several devices.
// Every process is bounded by a deadline and killed if it overruns it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "testkit/fleet.h"
#include "testkit/process.h"
#include "tests/support/expectations.h"
#include "tests/support/files.h"
#include "tests/support/http.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using linkprobe::support::Process;
using linkprobe::support::ProcessOptions;
using linkprobe::support::ProcessResult;
using std::chrono::seconds;

const std::string kCli = std::string(LINKPROBE_BIN_DIR) + "/linkprobe-cli";

// linkprobe-sim with `args`, stopped (and checked to stop) at the end of the test.
class Sim {
 public:
  // `bind` 0.0.0.0 receives broadcasts to 127.255.255.255; `port` 0 picks a free one.
  Sim(const std::vector<std::string>& args, int http_lines = 0,
      const std::string& bind = "127.0.0.1", int port = 0) {
    std::vector<std::string> command = {linkprobe::support::SimProgramPath(), "--bind", bind,
                                        "--port", std::to_string(port)};
    command.insert(command.end(), args.begin(), args.end());
    if (!sim_.Start(command, http_lines)) ADD_FAILURE() << "linkprobe-sim: " << sim_.error();
  }
  ~Sim() { Stop(); }
  void Stop() {
    if (sim_.port() == 0 || stopped_) return;
    stopped_ = true;
    if (sim_.Stop(seconds(10)).timed_out) ADD_FAILURE() << "linkprobe-sim overran 10 s";
  }
  int port() const { return sim_.port(); }
  int http_port(std::size_t i) const { return sim_.http_port(i); }

 private:
  linkprobe::support::SimProcess sim_;
  bool stopped_ = false;
};

// linkprobe-cli aimed at `port` on `destination`, then `args`.
std::vector<std::string> CliArgs(int port, const std::vector<std::string>& args,
                                 const std::string& destination = "127.0.0.1") {
  std::vector<std::string> argv = {
      kCli, "--broadcast", destination, "--device-port", std::to_string(port), "--local-port", "0"};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

ProcessOptions CliOptions(const std::string& password = "") {
  ProcessOptions options;
  options.unset_env = {"LINKPROBE_PASSWORD"};
  if (!password.empty()) options.set_env = {{"LINKPROBE_PASSWORD", password}};
  return options;
}

ProcessResult Cli(const Sim& sim, const std::vector<std::string>& args,
                  const std::string& password = "") {
  const ProcessResult r =
      linkprobe::support::RunProcess(CliArgs(sim.port(), args), CliOptions(password), seconds(60));
  EXPECT_TRUE(r.started) << r.error;
  if (r.timed_out) ADD_FAILURE() << "linkprobe-cli overran 60 s";
  return r;
}

json Json(const std::string& text) {
  json doc = json::parse(text, nullptr, false);
  EXPECT_FALSE(doc.is_discarded()) << "no JSON: " << text;
  return doc;
}

class CliWatchBatchTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir_.valid()); }
  fs::path Fleet(const std::string& name, const json& bridges) {
    const fs::path path = dir_ / name;
    std::ofstream(path) << bridges.dump();
    return path;
  }
  linkprobe::support::TempDir dir_;
};

// Two simulator processes share one port and hear the broadcast; the watch streams one JSON
// object per line: both devices new, then the one whose simulator stopped goes offline, and
// SIGTERM ends the watch through its ordinary end.
TEST_F(CliWatchBatchTest, WatchJsonReportsADeviceGoingOfflineWhenItsSimulatorStops) {
  Sim stays({"--base-mac", "02:00:00:00:00:01", "--ip", "10.0.0.1"}, 0, "0.0.0.0");
  ASSERT_NE(stays.port(), 0);
  Sim leaves({"--base-mac", "02:00:00:00:00:02", "--ip", "10.0.0.2"}, 0, "0.0.0.0", stays.port());
  ASSERT_NE(leaves.port(), 0);

  Process watch;
  ASSERT_TRUE(watch.Start(
      CliArgs(stays.port(), {"--json", "discover", "--watch", "--for", "40"}, "127.255.255.255"),
      CliOptions()))
      << watch.error();
  std::map<std::string, json> news;
  for (int i = 0; i < 2; ++i) {
    const auto line = watch.WaitForLine(R"({"event":"new")", std::chrono::milliseconds(10000));
    ASSERT_TRUE(line) << "no new device within 10 s: " << watch.out() << watch.err();
    const json event = Json(R"({"event":"new")" + *line);
    news[event["device"]["mac"]] = event;
  }
  ASSERT_EQ(news.size(), 2u);
  EXPECT_EQ(news["02:00:00:00:00:02"]["device"]["ip"], "10.0.0.2");
  EXPECT_TRUE(news["02:00:00:00:00:02"]["online"].get<bool>());

  leaves.Stop();
  // Three silent discovery rounds, one a second, and it is offline.
  const auto offline = watch.WaitForLine(R"({"event":"offline")", std::chrono::milliseconds(10000));
  ASSERT_TRUE(offline) << "no offline event within 10 s: " << watch.out();
  const json gone = Json(R"({"event":"offline")" + *offline);
  EXPECT_EQ(gone["device"]["mac"], "02:00:00:00:00:02");
  EXPECT_FALSE(gone["online"].get<bool>());
  EXPECT_LT(gone["last_seen"].get<std::string>(), gone["time"].get<std::string>());

  const ProcessResult end = watch.Stop(SIGTERM, std::chrono::milliseconds(10000));
  ASSERT_TRUE(end.ExitedWith(0)) << end.exit_code << " " << end.err;
  // Every line of the stream is one JSON object; the last says why it ended.
  std::istringstream lines(end.out);
  std::vector<json> events;
  for (std::string l; std::getline(lines, l);) events.push_back(Json(l));
  ASSERT_GE(events.size(), 4u) << end.out;
  for (const json& e : events) EXPECT_TRUE(e.is_object() && e.contains("event")) << e.dump();
  const json& last = events.back();
  EXPECT_EQ(last["event"], "end");
  EXPECT_EQ(last["reason"], "SIGTERM");
  EXPECT_EQ(last["online"], 1);
  EXPECT_EQ(last["offline"], 1);
  // The device that stayed never went offline.
  for (const json& e : events) {
    if (e["event"] == "offline") {
      EXPECT_EQ(e["device"]["mac"], "02:00:00:00:00:02");
    }
  }
}

// On a terminal the watch redraws one table in place: each frame moves the cursor back over
// the previous one and clears it; a device's alias shows escaped, never as a control sequence.
TEST_F(CliWatchBatchTest, WatchOnATerminalRedrawsATableInPlace) {
  Sim sim({"--devices", "2", "--alias", "A\x1b[2J"});
  ProcessOptions options = CliOptions();
  options.terminal = true;
  const ProcessResult r = linkprobe::support::RunProcess(
      CliArgs(sim.port(), {"discover", "--watch", "--for", "2.5"}), options, seconds(30));
  ASSERT_TRUE(r.ExitedWith(0)) << r.exit_code << " " << r.out;
  EXPECT_NE(r.out.find("FIRST SEEN"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\x1b[J"), std::string::npos) << "no frame redrawn in place";
  EXPECT_NE(r.out.find("A\\x1b[2J-1"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("\x1b[2J"), std::string::npos) << "the alias reached the terminal raw";
  // The last frame lists both devices online.
  const std::string last = r.out.substr(r.out.rfind("watching: "));
  EXPECT_EQ(last.find("watching: 2 online, 0 offline"), 0u) << last;
}

// One look flags the devices that share an IP address and those that share an alias, in
// JSON, CSV, the table and a note; a device that shares nothing has empty lists.
TEST_F(CliWatchBatchTest, DiscoverFlagsSharedIpAndAlias) {
  Sim sim(
      {"--fleet", Fleet("fleet.json",
                        json::array({
                            {{"mac", "02:00:00:00:00:01"}, {"ip", "10.0.0.5"}, {"alias", "Door"}},
                            {{"mac", "02:00:00:00:00:02"}, {"ip", "10.0.0.5"}, {"alias", "Gate"}},
                            {{"mac", "02:00:00:00:00:03"}, {"ip", "10.0.0.7"}, {"alias", "Gate"}},
                            {{"mac", "02:00:00:00:00:04"}, {"ip", "10.0.0.8"}, {"alias", "Lift"}},
                        }))
                      .string()});
  const ProcessResult j = Cli(sim, {"--json", "discover", "--timeout", "1"});
  ASSERT_TRUE(j.ExitedWith(0)) << j.err;
  const json doc = Json(j.out);
  std::map<std::string, json> by_mac;
  for (const json& d : doc["devices"]) by_mac[d["mac"]] = d;
  ASSERT_EQ(by_mac.size(), 4u) << j.out;
  EXPECT_EQ(by_mac["02:00:00:00:00:01"]["shared_ip"], json::array({"02:00:00:00:00:02"}));
  EXPECT_EQ(by_mac["02:00:00:00:00:01"]["shared_alias"], json::array());
  EXPECT_EQ(by_mac["02:00:00:00:00:02"]["shared_ip"], json::array({"02:00:00:00:00:01"}));
  EXPECT_EQ(by_mac["02:00:00:00:00:02"]["shared_alias"], json::array({"02:00:00:00:00:03"}));
  EXPECT_EQ(by_mac["02:00:00:00:00:04"]["shared_ip"], json::array());
  EXPECT_EQ(by_mac["02:00:00:00:00:04"]["shared_alias"], json::array());
  EXPECT_EQ(by_mac["02:00:00:00:00:04"]["ip"], "10.0.0.8");  // the earlier fields stay
  EXPECT_NE(j.err.find("2 devices share IP 10.0.0.5"), std::string::npos) << j.err;
  EXPECT_NE(j.err.find("2 devices share alias \"Gate\""), std::string::npos) << j.err;

  const ProcessResult csv = Cli(sim, {"discover", "--csv", "--timeout", "1"});
  ASSERT_TRUE(csv.ExitedWith(0)) << csv.err;
  EXPECT_EQ(csv.out.substr(0, csv.out.find('\n')), "alias,ip,mac,unit_id,shared_ip,shared_alias");
  const std::size_t row = csv.out.find("Gate,10.0.0.5,02:00:00:00:00:02,");
  ASSERT_NE(row, std::string::npos) << csv.out;
  const std::string line = csv.out.substr(row, csv.out.find('\n', row) - row);
  const std::string shared = ",02:00:00:00:00:01,02:00:00:00:00:03";  // the last two columns
  ASSERT_GT(line.size(), shared.size()) << line;
  EXPECT_EQ(line.substr(line.size() - shared.size()), shared) << line;

  const ProcessResult table = Cli(sim, {"discover", "--timeout", "1"});
  ASSERT_TRUE(table.ExitedWith(0)) << table.err;
  EXPECT_NE(table.out.find("SHARED"), std::string::npos) << table.out;
  EXPECT_NE(table.out.find("IP, alias"), std::string::npos) << table.out;
}

// reboot --wait: the time from the restart request until a read from the device verifies,
// at least the time the simulator stays silent after a restart; a shorter wait exits 3.
TEST_F(CliWatchBatchTest, RebootWaitReportsTheTimeBackOrExitsThree) {
  Sim sim({"--reboot-silence-ms", "1500"});
  const ProcessResult back = Cli(sim, {"--json", "reboot", "00:1A:2B:3C:4D:5E", "--wait", "20"});
  ASSERT_TRUE(back.ExitedWith(0)) << back.err;
  const json doc = Json(back.out);
  EXPECT_EQ(doc["result"], "back");
  EXPECT_EQ(doc["device"]["mac"], "00:1A:2B:3C:4D:5E");
  EXPECT_GE(doc["seconds"].get<double>(), 1.5);
  EXPECT_LT(doc["seconds"].get<double>(), 20.0);
  EXPECT_NE(back.err.find("s after the restart request"), std::string::npos) << back.err;

  const ProcessResult gone = Cli(sim, {"reboot", "--wait", "0.5", "00:1A:2B:3C:4D:5E"});
  EXPECT_TRUE(gone.ExitedWith(3)) << gone.exit_code << " " << gone.err;
  EXPECT_NE(gone.err.find("did not answer a verified read within 0.5 s"), std::string::npos)
      << gone.err;
}

// One page to three devices, the second with another password: the two others take it, the
// summary says which refused, and the exit code says not all succeeded. With --all the same
// in MAC order, as one JSON document.
TEST_F(CliWatchBatchTest, UploadPageToSeveralDevicesWithASummary) {
  Sim sim(
      {"--http-port", "0", "--fleet",
       Fleet("fleet.json",
             json::array({{{"mac", "02:00:00:00:00:01"}, {"password", "pw"}},
                          {{"mac", "02:00:00:00:00:02"}, {"password", "other"}},
                          {{"mac", "02:00:00:00:00:03"}, {"password", "pw"}, {"alias", "Gate"}}}))
           .string()},
      3);
  const std::string page = "<!doctype html><title>batch</title>" + std::string(700, 'x');
  const fs::path file = dir_ / "page.html";
  std::ofstream(file, std::ios::binary) << page;

  const ProcessResult table =
      Cli(sim,
          {"upload", "--page", file.string(), "02:00:00:00:00:01", "02:00:00:00:00:02", "Gate",
           "02:00:00:00:00:77", "--timeout", "1"},
          "pw");
  EXPECT_TRUE(table.ExitedWith(1)) << table.exit_code << " " << table.err;
  const struct {
    const char* device;
    const char* result;
  } rows[] = {{"02:00:00:00:00:01  ", " done "},
              {"02:00:00:00:00:02  ", " refused "},
              {"Gate  ", " done "},
              {"02:00:00:00:00:77  ", " no answer "}};
  for (const auto& row : rows) {
    const std::size_t at = table.out.find(std::string("\n") + row.device);
    ASSERT_NE(at, std::string::npos) << row.device << "\n" << table.out;
    const std::string line = table.out.substr(at + 1, table.out.find('\n', at + 1) - at - 1);
    EXPECT_NE(line.find(row.result), std::string::npos) << line;
  }
  EXPECT_NE(table.err.find("2 of 4 devices took"), std::string::npos) << table.err;
  EXPECT_TRUE(linkprobe::support::ServesPage("127.0.0.1", sim.http_port(0), page));
  EXPECT_TRUE(linkprobe::support::ServesPage("127.0.0.1", sim.http_port(2), page));
  const auto refused = linkprobe::support::HttpGet("127.0.0.1", sim.http_port(1), "/");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->body, "no web page in flash\n");  // nothing written

  const ProcessResult all =
      Cli(sim, {"--json", "upload", "--page", file.string(), "--all", "--timeout", "1"}, "pw");
  EXPECT_TRUE(all.ExitedWith(1)) << all.exit_code << " " << all.err;
  const json doc = Json(all.out);
  EXPECT_FALSE(doc["ok"].get<bool>());
  EXPECT_EQ(doc["exit"], 1);
  ASSERT_EQ(doc["results"].size(), 3u) << all.out;
  const char* expected[] = {"done", "refused", "done"};
  for (std::size_t i = 0; i < 3; ++i) {
    const json& r = doc["results"][i];
    EXPECT_EQ(r["device"], "02:00:00:00:00:0" + std::to_string(i + 1));
    EXPECT_EQ(r["result"], expected[i]) << r.dump();
    EXPECT_EQ(r["pages"], 4);  // directory page + 3 pages of file
    EXPECT_EQ(r["pages_done"], i == 1 ? 0 : 4);
  }
  EXPECT_NE(doc["results"][1]["error"].get<std::string>().find("password may be wrong"),
            std::string::npos);
}

// Three bridges, three passwords: two from the credentials file, the third from
// LINKPROBE_PASSWORD, the single password, for the device the file does not name.
TEST_F(CliWatchBatchTest, UploadPageToSeveralDevicesUsesEachDevicesOwnPassword) {
  Sim sim({"--http-port", "0", "--fleet",
           Fleet("fleet.json", json::array({{{"mac", "02:00:00:00:00:01"}, {"password", "pw-a"}},
                                            {{"mac", "02:00:00:00:00:02"}, {"password", "pw-b"}},
                                            {{"mac", "02:00:00:00:00:03"}, {"password", "pw-c"}}}))
               .string()},
          3);
  const fs::path credentials = dir_ / "credentials";
  std::ofstream(credentials) << "02:00:00:00:00:01 pw-a\n02:00:00:00:00:02 pw-b\n";
  ASSERT_EQ(chmod(credentials.c_str(), 0600), 0);
  const std::string page = "<!doctype html><title>own passwords</title>";
  const fs::path file = dir_ / "page.html";
  std::ofstream(file, std::ios::binary) << page;

  const std::vector<std::vector<std::string>> runs = {
      {"upload", "--page", file.string(), "02:00:00:00:00:01", "02:00:00:00:00:02",
       "02:00:00:00:00:03"},
      {"upload", "--page", file.string(), "--all"},
  };
  for (const auto& run : runs) {
    SCOPED_TRACE(run.back());
    std::vector<std::string> args = {"--json", "--credentials", credentials.string(), "--timeout",
                                     "1"};
    args.insert(args.end(), run.begin(), run.end());
    const ProcessResult r = Cli(sim, args, "pw-c");
    EXPECT_TRUE(r.ExitedWith(0)) << r.exit_code << " " << r.err;
    const json doc = Json(r.out);
    ASSERT_EQ(doc["results"].size(), 3u) << r.out;
    for (const json& result : doc["results"]) EXPECT_EQ(result["result"], "done") << result;
    for (std::size_t i = 0; i < 3; ++i) {
      EXPECT_TRUE(linkprobe::support::ServesPage("127.0.0.1", sim.http_port(i), page)) << i;
    }
  }
}

}  // namespace
