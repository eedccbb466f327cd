// The real linkprobe-cli program against linkprobe-sim processes on loopback: discovery,
// reads, partial writes, settings files, refusals, silence and uploads over a lossy link.
// Every process is bounded by a deadline and killed if it overruns it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/input_file.h"
#include "testkit/fleet.h"
#include "testkit/process.h"
#include "tests/support/expectations.h"
#include "tests/support/files.h"
#include "tests/support/http.h"
#include "transfer/page_file.h"
#include "transfer/upload.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using linkprobe::support::ProcessOptions;
using linkprobe::support::ProcessResult;
using Result = ProcessResult;

const std::string kBin = LINKPROBE_BIN_DIR;
const std::string kMac1 = "00:1A:2B:3C:4D:5E";
const std::string kMac2 = "00:1A:2B:3C:4D:5F";

// Runs `argv` with stdin from /dev/null and the environment of this process minus
// LINKPROBE_PASSWORD plus `env`; a run that overruns its deadline is killed and fails.
Result RunChild(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                std::chrono::seconds limit) {
  ProcessOptions options;
  options.unset_env = {"LINKPROBE_PASSWORD"};
  options.set_env = env;
  const Result r = linkprobe::support::RunProcess(argv, options, limit);
  EXPECT_TRUE(r.started) << r.error;
  if (r.timed_out) ADD_FAILURE() << "child overran " << limit.count() << " s";
  return r;
}

// One linkprobe-sim process bound to 127.0.0.1 on a free port.
class SimProcess {
 public:
  explicit SimProcess(std::vector<std::string> args, int http_lines = 0) {
    // "listening udp ADDR:PORT", then one "http PORT" line per bridge with HTTP.
    if (!sim_.Start(linkprobe::support::LoopbackSimCommand(args), http_lines)) {
      ADD_FAILURE() << "linkprobe-sim did not start: " << sim_.error();
    }
  }
  ~SimProcess() {
    if (sim_.port() == 0) return;
    if (sim_.Stop(std::chrono::seconds(10)).timed_out)
      ADD_FAILURE() << "linkprobe-sim overran 10 s";
  }
  int port() const { return sim_.port(); }
  int http_port(std::size_t i) const { return sim_.http_port(i); }

 private:
  linkprobe::support::SimProcess sim_;
};

class CliTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir_.valid()); }

  // Runs linkprobe-cli against `sim` with the global options before the subcommand.
  Result Cli(const SimProcess& sim, std::vector<std::string> args,
             std::map<std::string, std::string> env = {}, int limit_seconds = 60) {
    std::vector<std::string> argv = {
        kBin + "/linkprobe-cli",    "--broadcast",  "127.0.0.1", "--device-port",
        std::to_string(sim.port()), "--local-port", "0"};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunChild(argv, env, std::chrono::seconds(limit_seconds));
  }

  static json Json(const Result& r) {
    json doc = json::parse(r.out, nullptr, false);
    EXPECT_FALSE(doc.is_discarded()) << "stdout is no JSON: " << r.out << "\nstderr: " << r.err;
    return doc;
  }

  linkprobe::support::TempDir dir_;
};

TEST_F(CliTest, DiscoverPrintsATableAndJson) {
  SimProcess sim({"--devices", "2", "--alias", "读卡器1", "--ip", "10.1.2.3"});
  const Result table = Cli(sim, {"discover", "--timeout", "1.5"});
  ASSERT_EQ(table.exit_code, 0) << table.err;
  EXPECT_NE(table.out.find("ALIAS"), std::string::npos);
  for (const char* text : {"读卡器1", "读卡器2", "10.1.2.3", "10.1.2.4", "00:1A:2B:3C:4D:5E",
                           "00:1A:2B:3C:4D:5F", "4C:50:00:00:00:01", "4C:50:00:00:00:02"}) {
    EXPECT_NE(table.out.find(text), std::string::npos) << text << "\n" << table.out;
  }

  // Global options after the subcommand work as well.
  const Result j = Cli(sim, {"discover", "--json", "--timeout", "1.5"});
  ASSERT_EQ(j.exit_code, 0) << j.err;
  const json doc = Json(j);
  EXPECT_TRUE(doc["ok"].get<bool>());
  ASSERT_EQ(doc["devices"].size(), 2u);
  std::map<std::string, json> by_mac;
  for (const auto& d : doc["devices"]) by_mac[d["mac"]] = d;
  ASSERT_TRUE(by_mac.count(kMac2));
  EXPECT_EQ(by_mac[kMac2]["alias"], "读卡器2");
  EXPECT_EQ(by_mac[kMac2]["ip"], "10.1.2.4");
  EXPECT_EQ(by_mac[kMac2]["unit_id"], "4C:50:00:00:00:02");
  EXPECT_TRUE(j.err.find("2 device(s) found") != std::string::npos) << j.err;
}

TEST_F(CliTest, ReadByMacIpAndAlias) {
  SimProcess sim({"--password", "s3cret", "--alias", "Lobby"});
  for (const std::string& selector : {kMac1, std::string("192.168.1.10"), std::string("Lobby")}) {
    const Result r = Cli(sim, {"--json", "read", selector}, {{"LINKPROBE_PASSWORD", "s3cret"}});
    ASSERT_EQ(r.exit_code, 0) << selector << ": " << r.err;
    const json doc = Json(r);
    EXPECT_EQ(doc["device"]["mac"], kMac1);
    const json& c = doc["config"];
    EXPECT_EQ(c["alias"], "Lobby");
    EXPECT_EQ(c["ip"], "192.168.1.10");
    EXPECT_EQ(c["mode"], "http-server");
    EXPECT_EQ(c["port"], 80);
  }
  // The password never shows.
  const Result plain = Cli(sim, {"read", kMac1}, {{"LINKPROBE_PASSWORD", "s3cret"}});
  ASSERT_EQ(plain.exit_code, 0) << plain.err;
  EXPECT_NE(plain.out.find("Lobby"), std::string::npos);
  EXPECT_EQ((plain.out + plain.err).find("s3cret"), std::string::npos);
}

TEST_F(CliTest, PartialWriteChangesOnlyTheGivenFields) {
  SimProcess sim({"--devices", "2"});
  const Result before = Cli(sim, {"--json", "read", kMac1});
  ASSERT_EQ(before.exit_code, 0) << before.err;
  const Result w = Cli(sim, {"write", kMac1, "--port", "8080", "--target-ip", "10.9.8.7", "--alias",
                             "门禁-3", "--json"});
  ASSERT_EQ(w.exit_code, 0) << w.err;
  EXPECT_EQ(Json(w)["result"], "written");

  const Result after = Cli(sim, {"--json", "read", kMac1});
  ASSERT_EQ(after.exit_code, 0) << after.err;
  json expected = Json(before)["config"];
  expected["port"] = 8080;
  expected["target_ip"] = "10.9.8.7";
  expected["alias"] = "门禁-3";
  EXPECT_EQ(Json(after)["config"], expected);

  // The other bridge is untouched.
  const Result other = Cli(sim, {"--json", "read", kMac2});
  ASSERT_EQ(other.exit_code, 0) << other.err;
  EXPECT_EQ(Json(other)["config"]["port"], 80);
}

TEST_F(CliTest, UsageErrorsExitTwoBeforeSendingAnything) {
  // The fleet holds two bridges with one alias.
  const fs::path fleet = dir_ / "fleet.json";
  std::ofstream(fleet) << R"([{"mac": "02:00:00:00:00:01", "alias": "Gate", "ip": "10.0.0.1"},
                              {"mac": "02:00:00:00:00:02", "alias": "Gate", "ip": "10.0.0.2"}])";
  SimProcess sim({"--fleet", fleet.string()});
  const std::vector<std::vector<std::string>> cases = {
      {"write", kMac1, "--port", "70000"},
      {"write", kMac1, "--mode", "udp-server"},
      {"write", kMac1},  // no field to change
      {"uri", kMac1, std::string(300, 'u')},
      {"upload", kMac1, "--retry-after", "soon"},
      {"upload", kMac1, (dir_ / "missing.html").string()},
      {"frobnicate"},
      {"read"},
  };
  for (const auto& args : cases) {
    const Result r = Cli(sim, args);
    EXPECT_EQ(r.exit_code, 2) << args[0] << " " << (args.size() > 2 ? args[2] : "") << ": "
                              << r.err;
  }
  const Result ambiguous = Cli(sim, {"read", "Gate"});
  EXPECT_EQ(ambiguous.exit_code, 2) << ambiguous.err;
  EXPECT_NE(ambiguous.err.find("02:00:00:00:00:01"), std::string::npos) << ambiguous.err;
  EXPECT_NE(ambiguous.err.find("02:00:00:00:00:02"), std::string::npos) << ambiguous.err;
  EXPECT_FALSE(fs::exists(dir_ / "missing.html"));  // not created from the default page
}

class CliSettingsFileTest : public CliTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(CliSettingsFileTest, ExportThenApplyToASecondDeviceGivesTheSameRecord) {
  SimProcess source({"--alias", "Source", "--ip", "10.20.30.40"});
  const std::string target_mac = "00:1A:2B:3C:99:01";
  SimProcess target({"--alias", "Target", "--base-mac", target_mac, "--ip", "10.0.0.9"});

  // Give the source a record that differs from the simulator's defaults in every field.
  const Result w = Cli(
      source, {"write", kMac1, "--mode", "tcp-client", "--mask", "255.255.0.0", "--gateway",
               "10.20.0.1", "--port", "9000", "--target-ip", "10.20.0.5", "--target-port", "9100"});
  ASSERT_EQ(w.exit_code, 0) << w.err;

  const fs::path file = dir_ / (std::string("settings.") + GetParam());
  const Result e = Cli(source, {"export", kMac1, "-o", file.string()});
  ASSERT_EQ(e.exit_code, 0) << e.err;

  // The file names its devices by MAC: point the record at the second device.
  std::ifstream in(file);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_NE(text.find(kMac1), std::string::npos) << text;
  text.replace(text.find(kMac1), kMac1.size(), target_mac);
  std::ofstream(file, std::ios::trunc) << text;

  const Result a = Cli(target, {"--json", "apply", file.string()});
  ASSERT_EQ(a.exit_code, 0) << a.err << a.out;
  const json results = Json(a)["devices"];
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0]["result"], "written");

  const Result src = Cli(source, {"--json", "read", kMac1});
  const Result dst = Cli(target, {"--json", "read", target_mac});
  ASSERT_EQ(src.exit_code, 0) << src.err;
  ASSERT_EQ(dst.exit_code, 0) << dst.err;
  EXPECT_EQ(Json(dst)["config"], Json(src)["config"]);
  EXPECT_EQ(Json(dst)["config"]["alias"], "Source");
}

INSTANTIATE_TEST_SUITE_P(Formats, CliSettingsFileTest, ::testing::Values("json", "csv"));

TEST_F(CliTest, ApplyReportsEachDeviceAndFailsWhenOneIsMissing) {
  SimProcess sim({});
  const fs::path file = dir_ / "two.json";
  std::ofstream(file) << R"({"devices": [
      {"mac": "00:1A:2B:3C:4D:5E", "port": 81},
      {"mac": "00:1A:2B:3C:77:77", "port": 82}]})";
  const Result a = Cli(sim, {"apply", file.string(), "--timeout", "1"});
  EXPECT_EQ(a.exit_code, 3) << a.err;
  EXPECT_NE(a.out.find("written"), std::string::npos) << a.out;
  EXPECT_NE(a.out.find("no answer"), std::string::npos) << a.out;
  const Result r = Cli(sim, {"--json", "read", kMac1});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(Json(r)["config"]["port"], 81);
}

TEST_F(CliTest, WrongPasswordExitsOneWithTheRefusal) {
  SimProcess sim({"--password", "right"});
  const std::vector<std::vector<std::string>> commands = {
      {"read", kMac1},
      {"write", kMac1, "--port", "81"},
      {"uri", kMac1, "http://10.0.0.1/"},
      {"reboot", kMac1},
      {"upload", kMac1},
  };
  for (const auto& args : commands) {
    const Result r = Cli(sim, args, {{"LINKPROBE_PASSWORD", "wrong"}});
    EXPECT_EQ(r.exit_code, 1) << args[0] << ": " << r.err;
    EXPECT_NE(r.err.find("refused"), std::string::npos) << args[0] << ": " << r.err;
    EXPECT_NE(r.err.find("password may be wrong"), std::string::npos) << args[0] << ": " << r.err;
  }
  // Nothing changed on the device.
  const Result r = Cli(sim, {"--json", "read", kMac1}, {{"LINKPROBE_PASSWORD", "right"}});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(Json(r)["config"]["port"], 80);
}

TEST_F(CliTest, PasswordFromAFileAndPasswd) {
  SimProcess sim({"--password", "old"});
  const fs::path old_file = dir_ / "old";
  const fs::path new_file = dir_ / "new";
  std::ofstream(old_file) << "old\n";
  std::ofstream(new_file) << "n3w\n";
  ASSERT_EQ(chmod(old_file.c_str(), 0600), 0);
  ASSERT_EQ(chmod(new_file.c_str(), 0600), 0);
  const Result p = Cli(sim, {"--password-file", old_file.string(), "passwd", kMac1,
                             "--new-password-file", new_file.string()});
  ASSERT_EQ(p.exit_code, 0) << p.err;
  EXPECT_NE(p.err.find("confirmed"), std::string::npos) << p.err;
  EXPECT_EQ((p.out + p.err).find("n3w"), std::string::npos);

  EXPECT_EQ(Cli(sim, {"read", kMac1, "--password-file", new_file.string()}).exit_code, 0);
  EXPECT_EQ(Cli(sim, {"read", kMac1, "--password-file", old_file.string()}).exit_code, 1);
  // Without a terminal the new password must come from a file.
  EXPECT_EQ(Cli(sim, {"passwd", kMac1}, {{"LINKPROBE_PASSWORD", "n3w"}}).exit_code, 2);
}

// Runs linkprobe-cli on a pseudo-terminal, typing each answer after the prompt that asks.
Result CliOnTerminal(const SimProcess& sim, const std::vector<std::string>& args,
                     std::vector<std::pair<std::string, std::string>> prompts) {
  std::vector<std::string> argv = {
      kBin + "/linkprobe-cli",    "--broadcast",  "127.0.0.1", "--device-port",
      std::to_string(sim.port()), "--local-port", "0"};
  argv.insert(argv.end(), args.begin(), args.end());
  ProcessOptions options;
  options.terminal = true;
  options.answers = std::move(prompts);
  options.unset_env = {"LINKPROBE_PASSWORD"};
  const Result r = linkprobe::support::RunProcess(argv, options, std::chrono::seconds(30));
  EXPECT_TRUE(r.started) << r.error;
  if (r.timed_out) ADD_FAILURE() << "linkprobe-cli on a terminal overran its deadline: " << r.out;
  return r;
}

TEST_F(CliTest, PasswordsTypedOnTheTerminalAreNotEchoed) {
  SimProcess sim({"--password", "typed1"});
  const Result read = CliOnTerminal(sim, {"read", kMac1}, {{"Device password: ", "typed1"}});
  EXPECT_EQ(read.exit_code, 0) << read.out;
  EXPECT_NE(read.out.find("ORVANTE-RELAY"), std::string::npos) << read.out;
  EXPECT_EQ(read.out.find("typed1"), std::string::npos) << read.out;

  const Result passwd = CliOnTerminal(sim, {"passwd", kMac1},
                                      {{"Device password: ", "typed1"},
                                       {"New device password: ", "typed2"},
                                       {"New device password again: ", "typed2"}});
  EXPECT_EQ(passwd.exit_code, 0) << passwd.out;
  EXPECT_EQ(passwd.out.find("typed2"), std::string::npos) << passwd.out;

  const Result differ = CliOnTerminal(sim, {"passwd", kMac1},
                                      {{"Device password: ", "typed2"},
                                       {"New device password: ", "abc"},
                                       {"New device password again: ", "abd"}});
  EXPECT_EQ(differ.exit_code, 2) << differ.out;
  EXPECT_NE(differ.out.find("differ"), std::string::npos) << differ.out;

  // A typed password the device could not hold is refused, not cut.
  const Result too_long =
      CliOnTerminal(sim, {"read", kMac1}, {{"Device password: ", "typed2-and-more!"}});
  EXPECT_EQ(too_long.exit_code, 2) << too_long.out;
  EXPECT_NE(too_long.out.find("the typed password: the password is too long: 16 bytes"),
            std::string::npos)
      << too_long.out;
  EXPECT_EQ(Cli(sim, {"read", kMac1}, {{"LINKPROBE_PASSWORD", "typed2"}}).exit_code, 0);
}

// Files that are no input for a command: each is refused before anything is sent, with exit 2
// and the reason. A FIFO and /dev/zero are refused without being read; an open of the FIFO
// for a blocking read would hang the program until the deadline kills it.
enum class OddInput { kFifo, kDevZero, kDirectory, kMissing, kOneByteOver, kEmpty };

struct FileCommand {
  const char* name;
  std::vector<std::string> (*args)(const std::string& path);
  uint64_t limit;               // the most bytes it reads
  const char* too_large_words;  // what follows the path when the file is one byte over
  int empty_code;               // an empty file is a regular file within the limit
  const char* empty_words;
};

TEST_F(CliTest, OddFilesAreRefusedWithTheReason) {
  SimProcess sim({"--http-port", "0"}, 1);
  const FileCommand commands[] = {
      {"upload",
       [](const std::string& path) {
         return std::vector<std::string>{"upload", kMac1, path};
       },
       linkprobe::transfer::UPLOAD_SIZE_MAX,
       " is too large for the device's flash (352255 bytes, at most 352254)", 0, "upload complete"},
      {"apply",
       [](const std::string& path) {
         return std::vector<std::string>{"apply", path};
       },
       linkprobe::cli::kSettingsFileLimit, ": too large (4194305 bytes, at most 4194304)", 2,
       ": not valid JSON"},
      {"password-file",
       [](const std::string& path) {
         return std::vector<std::string>{"--password-file", path, "read", kMac1};
       },
       linkprobe::cli::kPasswordFileLimit, ": too large (4097 bytes, at most 4096)", 0,
       "ORVANTE-RELAY"},
  };
  const fs::path fifo = dir_ / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const FileCommand& command : commands) {
    const fs::path over = dir_ / (std::string(command.name) + "-over");
    { std::ofstream create(over, std::ios::binary); }
    fs::resize_file(over, command.limit + 1);  // sparse
    const fs::path empty = dir_ / (std::string(command.name) + "-empty");
    { std::ofstream create(empty, std::ios::binary); }
    ASSERT_EQ(chmod(empty.c_str(), 0600), 0);  // a password file must be private
    const fs::path missing = dir_ / (std::string(command.name) + "-missing");
    const struct {
      const char* name;
      fs::path path;
      int code;
      std::string words;  // after the path
    } cases[] = {
        {"fifo", fifo, 2, ": not a regular file"},
        {"/dev/zero", "/dev/zero", 2, ": not a regular file"},
        {"directory", dir_.path(), 2, ": not a regular file"},
        {"missing", missing, 2, ": no such file"},
        {"one byte over", over, 2, command.too_large_words},
        {"empty", empty, command.empty_code, command.empty_words},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(command.name) + ", " + c.name);
      const Result r = Cli(sim, command.args(c.path.string()), {}, 20);
      EXPECT_EQ(r.exit_code, c.code) << r.err;
      const std::string expected = c.code == 2 ? c.path.string() + c.words : c.words;
      EXPECT_NE((r.out + r.err).find(expected), std::string::npos) << r.out << r.err;
    }
    EXPECT_FALSE(fs::exists(missing));  // never created from the default page
  }
  EXPECT_TRUE(fs::is_fifo(fifo));
  // The empty file went up as an empty page.
  const auto res = linkprobe::support::HttpGet("127.0.0.1", sim.http_port(0), "/");
  ASSERT_TRUE(res) << "no HTTP answer";
  EXPECT_EQ(res->status, 200);  // no page before the upload
  EXPECT_EQ(res->body, "");
}

TEST_F(CliTest, NoAnswerExitsThree) {
  SimProcess silent({"--silent"});
  const Result r = Cli(silent, {"--json", "read", kMac1, "--timeout", "1"});
  EXPECT_EQ(r.exit_code, 3) << r.err;
  EXPECT_FALSE(Json(r)["ok"].get<bool>());
  EXPECT_EQ(Cli(silent, {"discover", "--timeout", "1"}).exit_code, 3);
}

TEST_F(CliTest, UploadWithAutoRepeatsOverALossyLinkLeavesTheFileInFlash) {
  // 30% of requests and 30% of replies lost, seeded; HTTP shows what lies in flash.
  SimProcess sim(
      {"--drop-requests", "30", "--drop-replies", "30", "--seed", "7", "--http-port", "0"}, 1);
  std::string page = "<!doctype html><title>t</title>\n";
  std::mt19937 random(11);
  while (page.size() < 6000) page.push_back(static_cast<char>('a' + random() % 26));
  const fs::path file = dir_ / "page.html";
  std::ofstream(file, std::ios::binary) << page;

  // The discovery and the read before the upload cross the same lossy link: a generous
  // time-out keeps the chance of losing every try of them negligible.
  const Result r = Cli(
      sim, {"upload", kMac1, file.string(), "--retry-after", "auto", "--json", "--timeout", "15"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const json doc = Json(r);
  EXPECT_EQ(doc["pages"], 25);   // directory page + 24 pages of file
  EXPECT_GT(doc["repeats"], 0);  // losses were made good by paced repeats
  EXPECT_NE(r.err.find("upload: 100%"), std::string::npos) << r.err;  // lines, not a bar
  std::cerr << "upload of 25 pages at 30% loss each way: " << doc["seconds"] << " s, "
            << doc["repeats"] << " repeats\n";

  EXPECT_TRUE(linkprobe::support::ServesPage("127.0.0.1", sim.http_port(0), page));
}

TEST_F(CliTest, UploadOfTheDefaultPage) {
  SimProcess sim({"--http-port", "0"}, 1);
  const Result r = Cli(sim, {"upload", "ORVANTE-RELAY"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(linkprobe::support::ServesPage("127.0.0.1", sim.http_port(0),
                                             std::string(linkprobe::transfer::DefaultPage())));
}

// A segment larger than the dialog's 256 rows is listed and planned whole. With
// --max-devices the table keeps that many, and the command line says when answers were
// turned away, and that a device it cannot find may be one of them.
TEST_F(CliTest, AFullDeviceTableIsSaidAndExplainsAMissingDevice) {
  SimProcess crowd({"--devices", "300"});
  const Result whole = Cli(crowd, {"--json", "discover", "--timeout", "2"});
  ASSERT_EQ(whole.exit_code, 0) << whole.err;
  EXPECT_EQ(Json(whole)["devices"].size(), 300u);
  EXPECT_FALSE(Json(whole).contains("table_full")) << whole.out;
  const fs::path plan = dir_ / "plan.json";
  const Result planned =
      Cli(crowd, {"plan-ips", "10.9.0.1-10.9.1.254", "-o", plan.string(), "--timeout", "2"});
  ASSERT_EQ(planned.exit_code, 0) << planned.err;
  std::ifstream plan_in(plan);
  EXPECT_EQ(json::parse(plan_in)["devices"].size(), 300u);

  const Result d = Cli(crowd, {"--max-devices", "256", "--json", "discover", "--timeout", "2"});
  ASSERT_EQ(d.exit_code, 0) << d.err;
  const json doc = Json(d);
  EXPECT_EQ(doc["devices"].size(), 256u);
  EXPECT_EQ(doc.value("table_full", false), true) << d.out;
  EXPECT_NE(d.err.find("device table is full"), std::string::npos) << d.err;

  const Result r = Cli(
      crowd, {"--max-devices", "256", "--json", "read", "02:00:00:00:00:99", "--timeout", "1.5"});
  EXPECT_EQ(r.exit_code, 3) << r.err;
  const json missing = Json(r);
  EXPECT_EQ(missing.value("table_full", false), true) << r.out;
  EXPECT_NE(missing.value("error", "").find("the device table was full"), std::string::npos)
      << r.out;

  // Batches say it per device that did not answer, and once for the document.
  const fs::path settings = dir_ / "one.json";
  std::ofstream(settings) << R"({"devices": [{"mac": "02:00:00:00:00:99", "port": 81}]})";
  const Result apply = Cli(
      crowd, {"--max-devices", "256", "--json", "apply", settings.string(), "--timeout", "1.5"});
  EXPECT_EQ(apply.exit_code, 3) << apply.err;
  const json applied = Json(apply);
  EXPECT_EQ(applied.value("table_full", false), true) << apply.out;
  EXPECT_NE(applied["devices"][0].value("error", "").find("the device table was full"),
            std::string::npos)
      << apply.out;
  const Result exported =
      Cli(crowd, {"--max-devices", "256", "--json", "export", "02:00:00:00:00:99", "-o",
                  (dir_ / "out.json").string(), "--timeout", "1.5"});
  EXPECT_EQ(exported.exit_code, 3) << exported.err;
  const json export_doc = Json(exported);
  EXPECT_EQ(export_doc.value("table_full", false), true) << exported.out;
  EXPECT_NE(export_doc["failures"][0].value("error", "").find("the device table was full"),
            std::string::npos)
      << exported.out;

  // A table with room says nothing of the kind.
  SimProcess few({"--devices", "2"});
  const Result small = Cli(few, {"--json", "discover", "--timeout", "1"});
  ASSERT_EQ(small.exit_code, 0) << small.err;
  EXPECT_FALSE(Json(small).contains("table_full")) << small.out;
  const Result none = Cli(few, {"--json", "read", "02:00:00:00:00:99", "--timeout", "1"});
  EXPECT_EQ(none.exit_code, 3) << none.err;
  EXPECT_FALSE(Json(none).contains("table_full")) << none.out;
  EXPECT_EQ((small.err + none.err).find("full"), std::string::npos) << small.err << none.err;
}

// With --json, bytes that are not UTF-8 in anything the user gives (a selector, an alias, a
// settings file cell, a file name) still give one valid JSON document with an exit code of
// 0..3; the bad bytes show as U+FFFD there and as \xNN on stderr.
TEST_F(CliTest, BytesThatAreNoUtf8NeverBreakJson) {
  SimProcess sim({});
  const std::string bad = "\xff\xfe";
  const fs::path alias_csv = dir_ / "alias.csv";
  std::ofstream(alias_csv) << "mac,alias,port\n" << kMac1 << "," << bad << ",81\n";
  const fs::path mac_csv = dir_ / "mac.csv";
  std::ofstream(mac_csv) << "mac,alias,port\n" << bad << ",x,81\n";
  const std::string missing = (dir_ / (bad + ".json")).string();
  const struct {
    const char* name;
    std::vector<std::string> args;
    int code;
  } cases[] = {
      {"selector", {"read", "x" + bad, "--timeout", "0.5"}, 3},
      {"alias", {"write", kMac1, "--alias", bad}, 2},
      {"mode", {"write", kMac1, "--mode", bad}, 2},
      {"csv alias cell", {"apply", alias_csv.string()}, 2},
      {"csv mac cell", {"apply", mac_csv.string()}, 2},
      {"settings file name", {"apply", missing}, 2},
      {"upload file name", {"upload", kMac1, (dir_ / (bad + ".html")).string()}, 2},
      {"password file name", {"--password-file", missing, "read", kMac1}, 2},
      {"interface", {"--interface", bad, "discover"}, 2},
      {"export failure",
       {"export", bad, "-o", (dir_ / "out.json").string(), "--timeout", "0.5"},
       3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), "--json");
    const Result r = Cli(sim, args, {}, 20);
    EXPECT_EQ(r.exit_code, c.code) << r.err;
    const json doc = Json(r);
    EXPECT_FALSE(doc.value("ok", true)) << r.out;
    EXPECT_NE(r.out.find("\xEF\xBF\xBD\xEF\xBF\xBD"), std::string::npos) << r.out;  // U+FFFD twice
    EXPECT_NE(r.err.find("\\xff\\xfe"), std::string::npos) << r.err;
  }
}

// The first raw control character (C0 but LF, DEL, C1, bidi override) in `text`, or npos.
std::size_t RawControl(const std::string& text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
    const auto third = i + 2 < text.size() ? static_cast<unsigned char>(text[i + 2]) : 0;
    if ((c < 0x20 && c != '\n') || c == 0x7F) return i;
    if (c == 0xC2 && next >= 0x80 && next <= 0x9F) return i;
    if (c == 0xE2 && next == 0x80 && third >= 0xAA && third <= 0xAE) return i;
    if (c == 0xE2 && next == 0x81 && third >= 0xA6 && third <= 0xA9) return i;
  }
  return std::string::npos;
}

// A device whose alias holds terminal controls (clear screen, window title, a line break, DEL)
// and a selector with C1 and bidi controls: everything for people shows them escaped, CSV
// keeps the bytes inside a quoted field, and JSON holds the alias as it is.
TEST_F(CliTest, ControlCharactersAreEscapedForPeople) {
  const std::string evil = "A\x1b[2J\x1b]0;t\x07\nB\x7f";
  const std::string shown = "A\\x1b[2J\\x1b]0;t\\x07\\x0aB\\x7f";
  const fs::path fleet = dir_ / "fleet.json";
  std::ofstream(fleet) << json::array({{{"mac", "02:00:00:00:00:01"}, {"alias", evil}},
                                       {{"mac", "02:00:00:00:00:02"}, {"alias", evil}}})
                              .dump();
  SimProcess sim({"--fleet", fleet.string()});

  const Result table = Cli(sim, {"discover", "--timeout", "1"});
  ASSERT_EQ(table.exit_code, 0) << table.err;
  EXPECT_EQ(RawControl(table.out), std::string::npos) << table.out;
  EXPECT_NE(table.out.find(shown), std::string::npos) << table.out;
  EXPECT_EQ(std::count(table.out.begin(), table.out.end(), '\n'), 3) << table.out;

  const Result read = Cli(sim, {"read", "02:00:00:00:00:01"});
  ASSERT_EQ(read.exit_code, 0) << read.err;
  EXPECT_EQ(RawControl(read.out + read.err), std::string::npos) << read.out;
  EXPECT_NE(read.out.find(shown), std::string::npos) << read.out;

  // Ambiguous: the message lists both devices with their aliases, one per line.
  const Result ambiguous = Cli(sim, {"read", evil});
  EXPECT_EQ(ambiguous.exit_code, 2) << ambiguous.err;
  EXPECT_EQ(RawControl(ambiguous.err), std::string::npos) << ambiguous.err;
  EXPECT_NE(ambiguous.err.find("\"" + shown + "\" matches 2 devices"), std::string::npos)
      << ambiguous.err;
  EXPECT_NE(ambiguous.err.find("\n  02:00:00:00:00:02 (" + shown), std::string::npos)
      << ambiguous.err;

  const Result selector = Cli(sim, {"read", "Z\x1b[31m\xc2\x9b\xe2\x80\xae", "--timeout", "0.5"});
  EXPECT_EQ(selector.exit_code, 3) << selector.err;
  EXPECT_EQ(RawControl(selector.err), std::string::npos) << selector.err;
  EXPECT_NE(selector.err.find("\"Z\\x1b[31m\\u009b\\u202e\""), std::string::npos) << selector.err;

  const Result csv = Cli(sim, {"discover", "--csv", "--timeout", "1"});
  ASSERT_EQ(csv.exit_code, 0) << csv.err;
  EXPECT_NE(csv.out.find("\"" + evil + "\","), std::string::npos) << csv.out;

  const Result j = Cli(sim, {"--json", "read", "02:00:00:00:00:01"});
  ASSERT_EQ(j.exit_code, 0) << j.err;
  EXPECT_EQ(Json(j)["config"]["alias"], evil);
}

}  // namespace
