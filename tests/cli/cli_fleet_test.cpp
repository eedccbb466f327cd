// Fleet provisioning with the real linkprobe-cli against linkprobe-sim fleets on loopback:
// passwords per device from a credentials file, the plan of `apply --dry-run`, the checks
// that stop `apply` before any write, and `plan-ips`. The simulator's datagram log shows
// what reached the devices.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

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

// The three addresses ascend, and the plan-ips test relies on it: addresses are handed out in MAC
// order, so kA gets the first.
const std::string kA = "02:00:00:00:00:01";
const std::string kB = "02:00:00:00:00:02";
const std::string kC = "02:00:00:00:00:03";

// A relay on loopback between linkprobe-cli and the simulator that stops at the first
// configuration read the tool sends after a read was answered (the read just before a
// write), until the test releases it: whatever the test does meanwhile happens between the
// plan's read and the read before the write, whatever the timing. With `drop_reads_after_write`
// it holds nothing but passes on no read once a write was answered: the device took the
// write and the read-back is lost.
class HoldingRelay {
 public:
  explicit HoldingRelay(bool drop_reads_after_write = false)
      : drop_reads_after_write_(drop_reads_after_write) {}
  ~HoldingRelay() {
    // A hook may still be blocked in OnRequest. Without this release, the join in the relay's
    // destructor would sit out the rest of that hook's 60 second wait.
    Release();
    relay_.reset();  // its thread ends before the members its hooks use go
  }

  // The relay's port, which the tool is pointed at; 0 when it could not bind.
  uint16_t Start(uint16_t sim_port) {
    // The hooks capture this and may run before relay_ has been assigned, because the Relay
    // constructor starts the thread. They touch the flags, the mutex and the condition variable,
    // never relay_ itself.
    relay_ = std::make_unique<Relay>(
        sim_port, [this](const Relay::Bytes& datagram, Relay&) { return OnRequest(datagram); },
        [this](const Relay::Bytes& datagram, Relay&) {
          OnReply(datagram);
          return true;
        });
    return relay_->port();
  }

  // Waits until the read is held; false after `timeout`.
  bool WaitHeld(std::chrono::seconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate covers a read that was held before this call as well as spurious wakeups; on a
    // timeout the result is whatever held_ is at that moment.
    return cv_.wait_for(lock, timeout, [&] { return held_; });
  }
  void Release() {
    std::lock_guard<std::mutex> lock(mutex_);
    // The flag is never reset, so a read that comes to the hold after the release passes straight
    // through. One object therefore serves for one hold.
    released_ = true;
    cv_.notify_all();
  }

 private:
  // Relay thread only, as OnReply.
  bool OnRequest(const Relay::Bytes& datagram) {
    const bool read = linkprobe::PacketCommand(datagram.data()) == linkprobe::CMD_READ_CONFIG;
    // The simulator never sees a dropped read, so the tool gets no answer to it and cannot tell
    // what the device now holds.
    if (read && drop_reads_after_write_ && write_answered_) return false;
    // The plan's first read passes because read_answered_ is still false. Once its reply has come
    // back, the next read meets all the conditions and is held; held_once_ then lets later ones,
    // such as a read-back, go by.
    if (read && read_answered_ && !held_once_ && !drop_reads_after_write_) {
      held_once_ = true;
      std::unique_lock<std::mutex> lock(mutex_);
      held_ = true;
      cv_.notify_all();
      // Waiting gives up the mutex, which WaitHeld and Release need to take. The 60 second limit
      // lets the relay's thread go on even if the test never releases it.
      cv_.wait_for(lock, std::chrono::seconds(60), [&] { return released_; });
    }
    return true;
  }
  void OnReply(const Relay::Bytes& datagram) {
    const uint16_t command = linkprobe::PacketCommand(datagram.data());
    // Relay::Run calls this hook before it forwards the reply, so the flag is set before the tool
    // can see the answer and send its next read.
    if (command == linkprobe::REPLY_READ_CONFIG) read_answered_ = true;
    // A write's reply is recognised by its command alone, the request's command with the reply
    // flag added; what the reply says about success is not looked at.
    if (command == (linkprobe::CMD_WRITE_CONFIG | linkprobe::REPLY_FLAG)) write_answered_ = true;
  }

  const bool drop_reads_after_write_;
  bool read_answered_ = false;   // relay thread only
  bool write_answered_ = false;  // relay thread only
  bool held_once_ = false;       // relay thread only
  std::mutex mutex_;
  std::condition_variable cv_;
  bool held_ = false;
  bool released_ = false;
  std::unique_ptr<Relay> relay_;
};

class CliFleetTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps the test body from running, so no test goes on without its
  // directory.
  void SetUp() override { ASSERT_TRUE(dir_.valid()); }

  // linkprobe-sim with `bridges` (its --fleet entries), logging every datagram.
  void StartSim(const json& bridges, std::vector<std::string> options = {}) {
    // The temporary stream is closed at the end of this statement, so the fleet file is complete
    // on disk before the simulator is started to read it.
    std::ofstream(dir_ / "fleet.json") << bridges.dump();
    options.insert(options.end(),
                   {"--fleet", (dir_ / "fleet.json").string(), "--log", log().string()});
    ASSERT_TRUE(sim_.Start(linkprobe::support::LoopbackSimCommand(options))) << sim_.error();
  }
  fs::path log() const { return dir_ / "sim.log"; }

  // Requests of `command` (0x0001 write, 0x0002 read) the simulator received so far.
  int Received(const std::string& command) const {
    int n = 0;
    // The log is read afresh from its beginning on each call, so the result is a total for the
    // whole test. Callers compare against running totals, not against what the last command added.
    for (const auto& e : linkprobe::support::ReadSimLog(log().string())) {
      // The command is compared as text, so callers pass it in the form the log uses, such as
      // "0x0001". The condition adds 0 or 1.
      n += e.received() && e.Has("command=" + command);
    }
    return n;
  }

  ProcessResult Cli(std::vector<std::string> args, std::map<std::string, std::string> env = {},
                    uint16_t port = 0) {
    // Port 0 stands for the simulator itself; tests with a relay in between pass the relay's port
    // instead.
    const ProcessResult r = linkprobe::support::RunLoopbackCli(
        port != 0 ? port : sim_.port(), args, std::move(env), std::chrono::seconds(60));
    EXPECT_TRUE(r.started) << r.error;
    EXPECT_FALSE(r.timed_out) << "linkprobe-cli overran its deadline";
    return r;
  }

  static json Json(const ProcessResult& r) {
    // With exceptions turned off, bad JSON gives a discarded value, so the failure message can
    // show both output streams instead of a bare parse exception.
    json doc = json::parse(r.out, nullptr, false);
    EXPECT_FALSE(doc.is_discarded()) << "stdout is no JSON: " << r.out << "\nstderr: " << r.err;
    return doc;
  }

  // A file of mode `mode` holding `text`.
  fs::path WriteFile(const std::string& name, const std::string& text, mode_t mode = 0600) {
    const fs::path path = dir_ / name;
    std::ofstream(path, std::ios::trunc) << text;
    // The mode is set explicitly because the process's umask would otherwise filter it, and
    // several tests expect an exact mode such as 0644 in the error text.
    EXPECT_EQ(chmod(path.c_str(), mode), 0);
    return path;
  }

  // The configuration record of `mac`, read with the credentials file `credentials`.
  json Read(const std::string& mac, const fs::path& credentials) {
    // This goes straight to the simulator, past any relay, and raises the count of 0x0002 requests
    // but not that of writes. Tests that count reads do so before calling it.
    const ProcessResult r = Cli({"--json", "--credentials", credentials.string(), "read", mac});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return Json(r)["config"];
  }

  // Declared before sim_, so it is destroyed after it: the directory with the fleet file and the
  // log outlives the simulator that uses them.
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
  // The password opens kA but neither of the other two. Export is all or nothing, so the one
  // device that could be read must not lead to a partial file.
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
  // Ports become 8001, 8002 and 8003, different for each device, so settings applied to the wrong
  // one would show in the reads below. Nothing else is changed, which is why "written" has to be
  // exactly the port.
  for (auto& d : settings["devices"])
    d["port"] = 8000 + (d["mac"] == kA ? 1 : d["mac"] == kB ? 2 : 3);
  std::ofstream(file, std::ios::trunc) << settings.dump();

  const ProcessResult applied =
      Cli({"--json", "--credentials", credentials.string(), "apply", file.string()});
  ASSERT_EQ(applied.exit_code, 0) << applied.err << applied.out;
  const json doc = Json(applied);
  ASSERT_EQ(doc["devices"].size(), 3u);
  for (const auto& r : doc["devices"]) {
    EXPECT_EQ(r["result"], "written") << r;
    EXPECT_EQ(r["written"], json::array({"port"})) << r;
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
  // Still the three writes of the first apply, since the count runs over the whole test.
  EXPECT_EQ(Received("0x0001"), 3);
  // plan-ips reads every device under its own password as well.
  const fs::path ips = dir_ / "ips.json";
  // Both ends of the range count: .50 to .52 is three addresses, just enough for three devices.
  const ProcessResult planned = Cli({"--credentials", credentials.string(), "plan-ips",
                                     "192.168.1.50-192.168.1.52", kA, kB, kC, "-o", ips.string()});
  ASSERT_EQ(planned.exit_code, 0) << planned.err;
  EXPECT_EQ(json::parse(linkprobe::support::ReadTextFile(ips))["devices"].size(), 3u);
  // All three passwords contain "pa55", so one search over both streams of the five runs covers
  // them, the failed export included.
  for (const auto* r : {&single, &exported, &applied, &again, &planned}) {
    EXPECT_EQ((r->out + r->err).find("pa55"), std::string::npos) << r->out << r->err;
  }
}

TEST_F(CliFleetTest, CredentialsFilesOthersCouldReadOrThatAreMalformedAreRefused) {
  StartSim(json::array({{{"mac", kA}, {"password", "s3cret-pw"}}}));
  const fs::path fifo = dir_ / "fifo";
  // Opening a FIFO for reading blocks while nobody has it open for writing, so a tool that did not
  // look at the file type first could hang until the deadline set in Cli.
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
    // The default is true, so an answer without an "ok" field fails this check as well.
    EXPECT_FALSE(Json(r).value("ok", true));
    EXPECT_EQ((r.out + r.err).find("s3cret"), std::string::npos) << r.out << r.err;
  }
  EXPECT_TRUE(linkprobe::support::ReadSimLog(log().string()).empty());  // nothing was sent
  // The same line in a private file works.
  EXPECT_EQ(Read(kA, WriteFile("good", kA + " s3cret-pw\n"))["alias"], "ORVANTE-RELAY");
}

TEST_F(CliFleetTest, DryRunListsTheChangesAndSendsNoWrite) {
  // The alias of kB carries a terminal escape sequence, to see how the plain listing prints text
  // that comes from a device.
  StartSim(json::array({{{"mac", kA}, {"alias", "Gate"}, {"ip", "192.168.1.21"}},
                        {{"mac", kB}, {"alias", "Lobby\x1b[2J"}, {"ip", "192.168.1.22"}}}));
  const fs::path credentials = WriteFile("credentials", "* \n");
  // kA differs from its device in two fields, while the port 80 given for kB is the one it already
  // has, so one device would change and one would not.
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
  // The escape byte appears as the four characters \x1b, so a device's name cannot act on the
  // terminal that shows the plan.
  EXPECT_NE(plan.out.find(kB + " (Lobby\\x1b[2J): unchanged\n"), std::string::npos) << plan.out;
  EXPECT_NE(plan.err.find("1 device(s) would change, 1 unchanged, 0 problem(s); nothing was "
                          "written"),
            std::string::npos)
      << plan.err;

  const ProcessResult j =
      Cli({"--json", "--credentials", credentials.string(), "apply", "--dry-run", file.string()});
  ASSERT_EQ(j.exit_code, 0) << j.err;
  const json doc = Json(j);
  // Old and new values are strings in the report, even for the port that the file gives as the
  // number 81.
  EXPECT_EQ(doc["devices"][0]["changes"],
            json::parse(R"([{"field": "ip", "old": "192.168.1.21", "new": "192.168.1.50"},
                            {"field": "port", "old": "80", "new": "81"}])"));
  EXPECT_EQ(doc["devices"][1]["result"], "unchanged");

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
  // The first two batches also hold a record with nothing wrong in it, so a count of zero writes
  // shows that one problem stops the whole batch. The order matters too: the last batch stays on
  // disk for the forced run below.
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
    // One file name serves all rounds, each overwriting the one before, so after the loop
    // batch.json names kA twice.
    const fs::path file = WriteFile("batch.json", json{{"devices", c.devices}}.dump());
    const ProcessResult r = Cli({"--credentials", credentials.string(), "apply", file.string()});
    EXPECT_EQ(r.exit_code, 1) << r.err;
    // The problems are part of the plan on standard output; the closing line that nothing was
    // written goes to standard error.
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
  // Three records make three writes, two of them to kA: port 81 first and 83 last, so 83 is what
  // remains.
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
  // No MAC is named, so the plan covers the three devices that the simulator plays, and .50 to .51
  // is one address short. The range is refused before any file is made.
  const ProcessResult small = Cli({"--credentials", credentials.string(), "plan-ips",
                                   "192.168.1.50-192.168.1.51", "-o", file.string()});
  EXPECT_EQ(small.exit_code, 2) << small.err;
  EXPECT_NE(small.err.find("has 2 address(es) for 3 devices"), std::string::npos) << small.err;
  EXPECT_FALSE(fs::exists(file));

  const ProcessResult plan = Cli({"--credentials", credentials.string(), "plan-ips",
                                  "192.168.1.50-192.168.1.99", "-o", file.string()});
  ASSERT_EQ(plan.exit_code, 0) << plan.err;
  const std::string csv = linkprobe::support::ReadTextFile(file);
  // kA comes second in the fleet yet gets .50, the first address. Its other columns keep what the
  // device has now, such as port 80 and the gateway 192.168.1.1.
  EXPECT_NE(csv.find(kA + ",Gate,http-server,192.168.1.50,255.255.255.0,192.168.1.1,80,"),
            std::string::npos)
      << csv;
  EXPECT_NE(csv.find(kB + ",Lobby,http-server,192.168.1.51,"), std::string::npos) << csv;
  EXPECT_NE(csv.find(kC + ",Dock,http-server,192.168.1.52,"), std::string::npos) << csv;
  EXPECT_EQ(Received("0x0001"), 0);

  const ProcessResult applied =
      Cli({"--json", "--credentials", credentials.string(), "apply", file.string()});
  ASSERT_EQ(applied.exit_code, 0) << applied.err << applied.out;
  // Discovery is run without credentials: the addresses are visible without a password.
  const ProcessResult found = Cli({"--json", "discover"});
  ASSERT_EQ(found.exit_code, 0) << found.err;
  std::map<std::string, std::string> ip;
  // Kept in a variable because the loop would otherwise run over a part of a temporary document
  // that is already gone.
  const json devices = Json(found)["devices"];
  // Keyed by MAC, so the order in which devices are listed does not affect the comparison.
  for (const auto& d : devices) ip[d["mac"]] = d["ip"];
  EXPECT_EQ(ip, (std::map<std::string, std::string>{
                    {kA, "192.168.1.50"}, {kB, "192.168.1.51"}, {kC, "192.168.1.52"}}));

  // Moving the batch into another subnet: without a mask and gateway for it, the plan keeps
  // the old gateway, which apply's checks refuse; with them, the plan passes the checks.
  const fs::path moved = dir_ / "moved.json";
  // These arguments are used three times: as they stand, with a mask and gateway appended, and
  // with a gateway that is no address.
  const std::vector<std::string> move = {
      "--credentials", credentials.string(), "plan-ips", "10.20.0.10-10.20.0.20", "-o",
      moved.string()};
  // Checks the plan without applying it, so the devices keep their 192.168.1.x addresses through
  // all the rounds below.
  const auto dry_run = [&] {
    return Cli(
        {"--json", "--credentials", credentials.string(), "apply", moved.string(), "--dry-run"});
  };
  // plan-ips succeeds even though the gateway no longer fits the new addresses; it is apply that
  // finds the conflict.
  ASSERT_EQ(Cli(move).exit_code, 0);
  const ProcessResult old_gateway = dry_run();
  EXPECT_EQ(old_gateway.exit_code, 1) << old_gateway.out;
  EXPECT_NE(old_gateway.out.find("gateway"), std::string::npos) << old_gateway.out;
  std::vector<std::string> with_fields = move;
  with_fields.insert(with_fields.end(), {"--mask", "255.255.0.0", "--gateway", "10.20.0.1"});
  ASSERT_EQ(Cli(with_fields).exit_code, 0);
  const ProcessResult checked = dry_run();
  EXPECT_EQ(checked.exit_code, 0) << checked.out << checked.err;
  const json plan_doc = json::parse(linkprobe::support::ReadTextFile(moved));
  ASSERT_EQ(plan_doc["devices"].size(), 3u) << plan_doc;
  for (const auto& d : plan_doc["devices"]) {
    EXPECT_EQ(d["mask"], "255.255.0.0") << d;
    EXPECT_EQ(d["gateway"], "10.20.0.1") << d;
  }
  std::vector<std::string> bad = move;
  bad.insert(bad.end(), {"--gateway", "10.20.0.300"});
  // 300 does not fit in an octet, so the argument itself is refused with 2, while a plan that
  // fails the checks ends with 1.
  EXPECT_EQ(Cli(bad).exit_code, 2);
  EXPECT_EQ(Received("0x0001"), 3);  // the apply above; no write since
}

TEST_F(CliFleetTest, PasswordsTheDeviceCouldNotHoldAndSharedPasswordFilesAreRefused) {
  StartSim(json::array({{{"mac", kA}, {"password", "s3cret-pw"}}}));
  const std::string long_pw = "s3cret-pw-16byte";  // 16 bytes
  // Seven characters and a four-byte emoji make 11 bytes, shorter than the 16 of long_pw, so this
  // one is refused for its characters and not for its length.
  const std::string emoji_pw = "s3cret-\xF0\x9F\x98\x80";
  const fs::path long_file = WriteFile("long.pw", long_pw + "\n");
  const fs::path shared_file = WriteFile("shared.pw", "s3cret-pw\n", 0644);
  const fs::path good_file = WriteFile("good.pw", "s3cret-pw\n");
  // The current password's file in that case is in order, so the refusal must come from the mode
  // of the new password's file.
  const fs::path new_shared = WriteFile("new.pw", "n3w-s3cret\n", 0640);
  const fs::path long_credentials = WriteFile("long.cred", kA + " " + long_pw + "\n");
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    std::string words;
  } cases[] = {
      {"LINKPROBE_PASSWORD too long",
       {"read", kA},
       {{"LINKPROBE_PASSWORD", long_pw}},
       "LINKPROBE_PASSWORD: the password is too long: 16 bytes"},
      {"LINKPROBE_PASSWORD not representable",
       {"read", kA},
       {{"LINKPROBE_PASSWORD", emoji_pw}},
       "LINKPROBE_PASSWORD: the password is not representable"},
      {"password file too long",
       {"--password-file", long_file.string(), "read", kA},
       {},
       "password file " + long_file.string() + ": the password is too long"},
      {"password file others may read",
       {"--password-file", shared_file.string(), "read", kA},
       {},
       shared_file.string() + ": its mode 0644 lets other users read or change it"},
      {"credentials line too long",
       {"--credentials", long_credentials.string(), "read", kA},
       {},
       "line 1: the password is too long"},
      {"new password file the group may read",
       {"--password-file", good_file.string(), "passwd", kA, "--new-password-file",
        new_shared.string()},
       {},
       new_shared.string() + ": its mode 0640"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = c.args;
    // Put in front because the cases' arguments may begin with the command itself.
    args.insert(args.begin(), "--json");
    const ProcessResult r = Cli(args, c.env);
    EXPECT_EQ(r.exit_code, 2) << r.err;
    EXPECT_NE(r.err.find(c.words), std::string::npos) << r.err;
    EXPECT_FALSE(Json(r).value("ok", true));
    // Every password in the table contains "s3cret", the new one included, so this one search
    // covers all six cases.
    EXPECT_EQ((r.out + r.err).find("s3cret"), std::string::npos) << r.out << r.err;
  }
  EXPECT_TRUE(linkprobe::support::ReadSimLog(log().string()).empty());  // nothing was sent
  // The device's own password, from a private file, opens it.
  const ProcessResult r = Cli({"--json", "--password-file", good_file.string(), "read", kA});
  EXPECT_EQ(r.exit_code, 0) << r.err;
}

// A second administrator changes the device between the plan's read and the write: apply
// writes nothing over that change unless --force, and then only the file's fields.
TEST_F(CliFleetTest, ApplyDoesNotUndoAChangeMadeSinceThePlan) {
  StartSim(json::array({{{"mac", kA}, {"alias", "Gate"}, {"ip", "192.168.1.21"}}}));
  const fs::path credentials = WriteFile("credentials", "* \n");
  const fs::path file =
      WriteFile("alias.json", json{{"devices", {{{"mac", kA}, {"alias", "New"}}}}}.dump());
  // Both runs use the same simulator, so the second starts from port 9999 and the alias "Gate"
  // that the first one left.
  const struct {
    bool force;
    std::string port;  // the second writer's
    std::string result;
    int code;
    json written;
  } runs[] = {
      {false, "9999", "changed since the plan", 1, json::array()},
      {true, "7777", "written", 0, json::array({"alias"})},
  };
  for (const auto& run : runs) {
    SCOPED_TRACE(run.force ? "--force" : "no --force");
    // A new relay for each run, since one that has held and released a read holds no other.
    HoldingRelay relay;
    const uint16_t relay_port = relay.Start(sim_.port());
    ASSERT_NE(relay_port, 0);
    // The held read gets no answer until the second writer has finished, and --timeout 10 gives
    // apply room to wait for it.
    std::vector<std::string> args = {"--json", "--credentials", credentials.string(), "--timeout",
                                     "10",     "apply",         file.string()};
    if (run.force) args.push_back("--force");
    ProcessResult applied;
    // Cli returns only when its child has ended, so it needs a thread of its own while the test
    // acts in between. The result is read only after the join.
    std::thread apply([&] { applied = Cli(args, {}, relay_port); });
    const bool held = relay.WaitHeld(std::chrono::seconds(30));
    // A fatal assertion here would leave the function with the thread still joinable, and
    // destroying such a std::thread ends the whole program. The fatal check therefore waits until
    // after the join.
    EXPECT_TRUE(held) << "apply sent no read after the plan's";
    if (held) {
      // The second writer talks to the simulator directly: the relay's thread is blocked in the
      // hook and forwards nothing for anyone.
      const ProcessResult other =
          Cli({"--credentials", credentials.string(), "write", kA, "--port", run.port});
      EXPECT_EQ(other.exit_code, 0) << other.err;
    }
    // This has to come before the join, because apply cannot finish while its read is held. It is
    // also called when nothing was held, so that a late read is not stopped.
    relay.Release();
    apply.join();
    ASSERT_TRUE(held) << applied.err;

    EXPECT_EQ(applied.exit_code, run.code) << applied.err;
    const json doc = Json(applied);
    ASSERT_EQ(doc["devices"].size(), 1u) << applied.out;
    const json& d = doc["devices"][0];
    EXPECT_EQ(d["result"], run.result) << d;
    EXPECT_EQ(d["written"], run.written) << d;
    EXPECT_EQ(doc["written"], run.force) << applied.out;
    if (!run.force) {
      // The message sets the value the plan saw beside the one found just before the write, so the
      // user can see what the other writer changed.
      EXPECT_NE(applied.err.find("port: 80 -> 9999"), std::string::npos) << applied.err;
    } else {
      // The second writer's port 7777 does not show up as a change of this run, because the file
      // sets nothing but the alias.
      EXPECT_EQ(d["changes"], json::parse(R"([{"field": "alias", "old": "Gate", "new": "New"}])"));
    }
    // The second writer's port stands either way.
    const json now = Read(kA, credentials);
    // Writing back the record from the plan's read would fail here: it held port 80 in the first
    // run and 9999 in the second.
    EXPECT_EQ(now["port"], std::stoi(run.port));
    EXPECT_EQ(now["alias"], run.force ? "New" : "Gate");
  }
  // Two writes by the second writer, one by apply --force.
  EXPECT_EQ(Received("0x0001"), 3);
}

TEST_F(CliFleetTest, OutputFilesAreOnlyRegularFiles) {
  StartSim(json::array({{{"mac", kA}, {"alias", "Gate"}}}));
  const fs::path credentials = WriteFile("credentials", "* \n");
  const fs::path fifo = dir_ / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const fs::path socket_path = dir_ / "sock";
  const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socket_path.c_str());
  // Binding is enough to create the socket's entry in the directory; nothing needs to listen on
  // it.
  ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // The link points at this file, and its text is compared afterwards to show that no write went
  // through the link.
  const fs::path real = WriteFile("real.json", "keep\n");
  const fs::path link = dir_ / "link.json";
  fs::create_symlink(real, link);
  const fs::path directory = dir_ / "folder";
  fs::create_directory(directory);
  const struct {
    const char* name;
    fs::path path;
    const char* words;
  } cases[] = {
      {"FIFO", fifo, "it is a FIFO"},
      {"socket", socket_path, "it is a socket"},
      {"symlink", link, "it is a symbolic link"},
      {"directory", directory, "it is a directory"},
  };
  for (const auto& c : cases) {
    for (const char* command : {"export", "plan-ips"}) {
      SCOPED_TRACE(std::string(c.name) + ", " + command);
      std::vector<std::string> args = {"--json", "--credentials", credentials.string(), command};
      // The address range comes before the MACs and belongs to plan-ips alone; the rest of the
      // command line is the same for both.
      if (std::string(command) == "plan-ips") args.push_back("192.168.1.50-192.168.1.99");
      args.insert(args.end(), {kA, "-o", c.path.string()});
      const ProcessResult r = Cli(args);
      EXPECT_EQ(r.exit_code, 2) << r.err;
      EXPECT_NE(r.err.find("refusing to write " + c.path.string() + ": " + c.words),
                std::string::npos)
          << r.err;
      EXPECT_EQ(Json(r)["written"], false) << r.out;
    }
  }
  // Closing the descriptor does not remove the socket's entry from the directory, so the check on
  // its type still has something to look at.
  close(sock);
  EXPECT_TRUE(fs::is_fifo(fifo));
  EXPECT_TRUE(fs::is_socket(socket_path));
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(linkprobe::support::ReadTextFile(real), "keep\n");
  EXPECT_TRUE(fs::is_empty(directory));
  EXPECT_TRUE(linkprobe::support::ReadSimLog(log().string()).empty());  // refused before sending

  // "-" is standard output; a regular file is replaced whole and keeps its mode.
  const ProcessResult out = Cli({"--credentials", credentials.string(), "export", kA, "-o", "-"});
  ASSERT_EQ(out.exit_code, 0) << out.err;
  EXPECT_EQ(json::parse(out.out)["devices"][0]["alias"], "Gate") << out.out;
  // Mode 0640 differs from the 0600 that WriteFile gives by default, so a replacement that did not
  // take over the old file's mode would be likely to show.
  const fs::path kept = WriteFile("kept.json", "old\n", 0640);
  const ProcessResult replaced =
      Cli({"--credentials", credentials.string(), "export", kA, "-o", kept.string()});
  ASSERT_EQ(replaced.exit_code, 0) << replaced.err;
  EXPECT_EQ(json::parse(linkprobe::support::ReadTextFile(kept))["devices"][0]["alias"], "Gate");
  struct stat st {};
  ASSERT_EQ(stat(kept.c_str(), &st), 0);
  // The mask drops the file type bits from st_mode and leaves the permissions with the setuid,
  // setgid and sticky bits.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

// `write` runs the checks of `apply` and stops before writing, unless --force; a work mode
// the device does not have is refused before anything is sent.
TEST_F(CliFleetTest, WriteRunsTheChecksOfApply) {
  StartSim(
      json::array({{{"mac", kA}, {"ip", "192.168.1.21"}}, {{"mac", kB}, {"ip", "192.168.1.22"}}}));
  const fs::path credentials = WriteFile("credentials", "* \n");
  // The first three are well-formed values that fail a check against the network, which ends with
  // 1 and can be forced. Work mode 7 is no valid value at all and ends with 2.
  const struct {
    const char* name;
    std::vector<std::string> fields;
    int code;
    const char* words;
  } cases[] = {
      {"an IP another device has",
       {"--ip", "192.168.1.22"},
       1,
       "ip 192.168.1.22 is held by 02:00:00:00:00:02, a device not in the file"},
      {"its own IP as gateway",
       {"--gateway", "192.168.1.21"},
       1,
       "gateway 192.168.1.21 is the device's own ip"},
      {"a multicast IP", {"--ip", "224.0.0.1"}, 1, "ip 224.0.0.1 is a multicast address"},
      {"work mode 7", {"--mode", "7"}, 2, "mode: \"7\" is no work mode"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"--json", "--credentials", credentials.string(), "write", kA};
    args.insert(args.end(), c.fields.begin(), c.fields.end());
    const ProcessResult r = Cli(args);
    EXPECT_EQ(r.exit_code, c.code) << r.err;
    EXPECT_NE(r.err.find(c.words), std::string::npos) << r.err;
    EXPECT_FALSE(Json(r).value("ok", true));
  }
  EXPECT_EQ(Received("0x0001"), 0);
  // This repeats the first case with --force. The problem is still reported, now as something the
  // write went ahead despite.
  const ProcessResult forced =
      Cli({"--credentials", credentials.string(), "write", kA, "--ip", "192.168.1.22", "--force"});
  EXPECT_EQ(forced.exit_code, 0) << forced.err;
  EXPECT_NE(forced.err.find("written despite: ip 192.168.1.22 is held by"), std::string::npos)
      << forced.err;
  // The device is addressed by its MAC, so it can be read back even though two devices now hold
  // 192.168.1.22.
  EXPECT_EQ(Read(kA, credentials)["ip"], "192.168.1.22");
}

// The device takes the write, but no read-back reaches it: the result says it was written
// and could not be verified, with its own exit code, and names the fields written.
TEST_F(CliFleetTest, AWriteWithoutItsReadBackIsWrittenNotVerified) {
  StartSim(json::array({{{"mac", kA}, {"alias", "Gate"}}}));
  const fs::path credentials = WriteFile("credentials", "* \n");
  const fs::path file =
      WriteFile("port.json", json{{"devices", {{{"mac", kA}, {"port", 81}}}}}.dump());
  {
    // The read before the write still passes, because no write has been answered at that point;
    // only the read-back after it is lost.
    HoldingRelay relay(/*drop_reads_after_write=*/true);
    const uint16_t port = relay.Start(sim_.port());
    ASSERT_NE(port, 0);
    const ProcessResult r =
        Cli({"--json", "--credentials", credentials.string(), "apply", file.string()}, {}, port);
    // Exit code 4 keeps this outcome apart from both 0 and the 1 that a batch stopped by problems
    // ends with, so a script can tell that the device did change.
    EXPECT_EQ(r.exit_code, 4) << r.err;
    const json doc = Json(r);
    EXPECT_EQ(doc["exit"], 4);
    EXPECT_EQ(doc["written"], true);
    ASSERT_EQ(doc["devices"].size(), 1u) << r.out;
    EXPECT_EQ(doc["devices"][0]["result"], "written, not verified");
    EXPECT_EQ(doc["devices"][0]["written"], json::array({"port"}));
    EXPECT_EQ(doc["devices"][0]["changes"],
              json::parse(R"([{"field": "port", "old": "80", "new": "81"}])"));
  }
  {
    // A second relay is needed: the first has already seen a write answered and would drop the
    // read that has to come before this one.
    HoldingRelay relay(/*drop_reads_after_write=*/true);
    const uint16_t port = relay.Start(sim_.port());
    ASSERT_NE(port, 0);
    const ProcessResult r = Cli(
        {"--json", "--credentials", credentials.string(), "write", kA, "--port", "82"}, {}, port);
    EXPECT_EQ(r.exit_code, 4) << r.err;
    EXPECT_EQ(Json(r)["result"], "written, not verified") << r.out;
    EXPECT_NE(r.err.find("written (the device acknowledged it), not verified"), std::string::npos)
        << r.err;
  }
  // Read past the relay, the device shows port 82, so the write reported as not verified did take
  // effect.
  EXPECT_EQ(Read(kA, credentials)["port"], 82);
}

}  // namespace
