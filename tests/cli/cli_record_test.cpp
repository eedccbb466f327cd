// The command line's own logic: field texts and their limits, settings files in both forms,
// device selectors, the choice of endpoints and the paced repeat policy, alone and driving
// the transfer engine.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "cli/device_record.h"
#include "cli/interfaces.h"
#include "cli/paced_repeat_policy.h"
#include "cli/retransmission_timer.h"
#include "net/device_table.h"
#include "protocol/codepage.h"
#include "tests/transfer/transfer_test_util.h"

namespace linkprobe::cli {
namespace {

DeviceConfig SampleConfig() {
  DeviceConfig c{};
  std::string error;
  ConfigChanges ch;
  ch[Field::kAlias] = "读卡器-7";
  ch[Field::kMode] = "tcp-client";
  ch[Field::kIp] = "192.168.1.10";
  ch[Field::kMask] = "255.255.255.0";
  ch[Field::kGateway] = "192.168.1.1";
  ch[Field::kPort] = "80";
  ch[Field::kTargetIp] = "192.168.1.5";
  ch[Field::kTargetPort] = "1001";
  EXPECT_TRUE(ApplyChanges(c, ch, &error)) << error;
  return c;
}

TEST(CliFields, WireBytesOfASampleRecord) {
  const DeviceConfig c = SampleConfig();
  // "读卡器" is six GBK bytes, then "-7".
  EXPECT_EQ(TextField(c.alias, ALIAS_MAX_BYTES).size(), 8u);
  EXPECT_EQ(c.work_mode, WORK_MODE_TCP_CLIENT);
  const uint8_t ip[4] = {192, 168, 1, 10};
  EXPECT_EQ(std::memcmp(c.device_ip, ip, 4), 0);
  EXPECT_EQ(c.service_port[0], 0x50);
  EXPECT_EQ(c.service_port[1], 0x00);
  EXPECT_EQ(c.target_port[0], 0xE9);
  EXPECT_EQ(c.target_port[1], 0x03);
  for (Field f : kAllFields) {
    DeviceConfig copy{};
    std::string error;
    ASSERT_TRUE(SetField(copy, f, FieldText(c, f), &error)) << FieldName(f) << ": " << error;
    EXPECT_EQ(FieldText(copy, f), FieldText(c, f));
  }
  EXPECT_EQ(FieldText(c, Field::kAlias), "读卡器-7");
}

struct BadField {
  Field field;
  const char* text;
};

class CliFieldRefusal : public ::testing::TestWithParam<BadField> {};

TEST_P(CliFieldRefusal, IsRefusedAndLeavesTheRecord) {
  DeviceConfig c = SampleConfig();
  const DeviceConfig before = c;
  std::string error;
  EXPECT_FALSE(SetField(c, GetParam().field, GetParam().text, &error));
  EXPECT_NE(error.find(FieldName(GetParam().field)), std::string::npos) << error;
  EXPECT_EQ(std::memcmp(&c, &before, sizeof c), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CliFieldRefusal,
    ::testing::Values(BadField{Field::kPort, "70000"},  // the dialog would wrap it to 4464
                      BadField{Field::kPort, "80a"}, BadField{Field::kTargetPort, "-1"},
                      BadField{Field::kIp, "192.168.1"}, BadField{Field::kMask, "255.255.255.256"},
                      BadField{Field::kMode, "udp-server"}, BadField{Field::kMode, "7"},
                      BadField{Field::kMode, "255"},
                      BadField{Field::kAlias, "ABCDEFGHIJKLMNOPQRSTU"},   // 21 bytes
                      BadField{Field::kAlias, "读卡器读卡器读卡器读卡"},  // 22 GBK bytes
                      BadField{Field::kAlias, "emoji \xF0\x9F\x98\x80"}),
    [](const auto& info) {
      return std::to_string(info.index) + "_" + FieldName(info.param.field);
    });

TEST(CliFields, AliasOfExactlyTwentyBytesFits) {
  DeviceConfig c{};
  std::string error;
  EXPECT_TRUE(SetField(c, Field::kAlias, "读卡器读卡器读卡器读", &error)) << error;  // 20 bytes
  EXPECT_EQ(c.alias[20], 0);
}

TEST(CliFields, DifferentFieldsNamesOnlyTheChangedOnes) {
  const DeviceConfig a = SampleConfig();
  DeviceConfig b = a;
  std::string error;
  ASSERT_TRUE(SetField(b, Field::kGateway, "10.0.0.1", &error));
  ASSERT_TRUE(SetField(b, Field::kTargetPort, "2002", &error));
  EXPECT_EQ(DifferentFields(a, b), (std::vector<Field>{Field::kGateway, Field::kTargetPort}));
  // Bytes after the alias's terminator do not count.
  b = a;
  b.alias[15] = 'x';
  EXPECT_TRUE(DifferentFields(a, b).empty());
}

std::vector<SettingsRecord> SampleRecords() {
  SettingsRecord full = RecordFromConfig({0, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}, SampleConfig());
  full.uri = "http://10.0.0.2/x?a=1,b=\"2\"";
  SettingsRecord partial;
  partial.mac = {0, 0x1A, 0x2B, 0x3C, 0x4D, 0x5F};
  partial.changes[Field::kPort] = "8080";
  partial.changes[Field::kAlias] = "a, \"quoted\" alias";
  return {full, partial};
}

void ExpectSameRecords(const std::vector<SettingsRecord>& a, const std::vector<SettingsRecord>& b) {
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(a[i].mac, b[i].mac);
    EXPECT_EQ(a[i].uri, b[i].uri);
    for (Field f : kAllFields) EXPECT_EQ(a[i].changes[f], b[i].changes[f]) << FieldName(f);
  }
}

TEST(CliSettings, JsonRoundTripKeepsAbsentFieldsAbsent) {
  const auto records = SampleRecords();
  const std::string text = SettingsToJson(records).dump();
  std::vector<SettingsRecord> back;
  std::string error;
  ASSERT_TRUE(SettingsFromJson(text, &back, &error)) << error;
  ExpectSameRecords(records, back);
  // Ports are numbers in the file, readable names everywhere.
  EXPECT_NE(text.find("\"port\":80"), std::string::npos) << text;
  EXPECT_NE(text.find("\"mode\":\"tcp-client\""), std::string::npos) << text;
}

TEST(CliSettings, CsvRoundTripWithQuoting) {
  const auto records = SampleRecords();
  const std::string text = SettingsToCsv(records);
  EXPECT_EQ(text.substr(0, text.find('\n')),
            "mac,alias,mode,ip,mask,gateway,port,target_ip,target_port,uri");
  std::vector<SettingsRecord> back;
  std::string error;
  ASSERT_TRUE(SettingsFromCsv(text, &back, &error)) << error;
  ExpectSameRecords(records, back);
}

TEST(CliSettings, CsvCellsASpreadsheetWouldRunAreNeutralised) {
  const struct {
    const char* value;
    const char* cell;
  } cases[] = {
      {"=HYPERLINK(\"http://x\")", "\"'=HYPERLINK(\"\"http://x\"\")\""},
      {"@SUM(A1)", "'@SUM(A1)"},
      {"+1", "'+1"},
      {"-1", "'-1"},
      {"\tx", "\"'\tx\""},
      {"\rx", "\"'\rx\""},
      {"'quoted", "''quoted"},
      {"a=b", "a=b"},
      {"Lobby", "Lobby"},
      {"esc\x1b[2J", "\"esc\x1b[2J\""},
      {"del\x7f", "\"del\x7f\""},
      {"a,b", "\"a,b\""},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(CsvField(c.value), c.cell);
  }
  // Every alias comes back as it was through a settings file.
  std::vector<SettingsRecord> records;
  for (const char* alias : {"=1+1", "@SUM(A1)", "+1", "-1", "'x", "''", "Lobby", "\tTab"}) {
    SettingsRecord r;
    r.mac = {0, 0x1A, 0x2B, 0x3C, 0x4D, static_cast<uint8_t>(records.size())};
    r.changes[Field::kAlias] = alias;
    records.push_back(r);
  }
  std::vector<SettingsRecord> back;
  std::string error;
  ASSERT_TRUE(SettingsFromCsv(SettingsToCsv(records), &back, &error)) << error;
  ExpectSameRecords(records, back);
}

struct BadFile {
  bool csv;
  const char* text;
  const char* complaint;
};

class CliSettingsRefusal : public ::testing::TestWithParam<BadFile> {};

TEST_P(CliSettingsRefusal, NamesTheProblem) {
  std::vector<SettingsRecord> records;
  std::string error;
  const bool ok = GetParam().csv ? SettingsFromCsv(GetParam().text, &records, &error)
                                 : SettingsFromJson(GetParam().text, &records, &error);
  EXPECT_FALSE(ok);
  EXPECT_NE(error.find(GetParam().complaint), std::string::npos) << error;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CliSettingsRefusal,
    ::testing::Values(
        BadFile{false, "{\"devices\": [", "not valid JSON"},
        BadFile{false, "{\"devices\": [{\"port\": 80}]}", "device 1: no \"mac\""},
        BadFile{false, "{\"devices\": [{\"mac\": \"00:1A:2B:3C:4D:5E\", \"port\": 70000}]}",
                "port"},
        BadFile{false, "{\"devices\": [{\"mac\": \"00:1A:2B:3C:4D:5E\", \"colour\": 1}]}",
                "unknown field \"colour\""},
        BadFile{false, "{\"devices\": [{\"mac\": \"nope\"}]}", "not a MAC"},
        BadFile{false, "{\"devices\": [{\"mac\": \"00:1A:2B:3C:4D:5E\"}], \"devices\": []}",
                "the key /devices appears twice"},
        BadFile{false,
                "{\"devices\": [{\"mac\": \"00:1A:2B:3C:4D:5E\", \"port\": 80}, "
                "{\"mac\": \"00:1A:2B:3C:4D:5F\", \"x\": {\"a\": [1, {}]}, "
                "\"port\": 81, \"port\": 80}]}",
                "the key /devices/1/port appears twice"},
        BadFile{false, "{\"devices\": [{\"mac\": \"00:1A:2B:3C:4D:5E\", \"mode\": 7}]}",
                "mode: \"7\" is no work mode"},
        BadFile{false, "{\"devices\": [{\"mac\": \"00:1A:2B:3C:4D:5E\", \"mode\": \"9\"}]}",
                "mode: \"9\" is no work mode"},
        BadFile{true, "mac,port\n00:1A:2B:3C:4D:5E,80\nxx,81\n", "row 3"},
        BadFile{true, "mac,speed\n", "unknown CSV column \"speed\""},
        BadFile{true, "port\n80\n", "no \"mac\" column"},
        BadFile{true, "mac,alias\n00:1A:2B:3C:4D:5E,\"open\n", "not closed"}),
    [](const auto& info) {
      return std::to_string(info.index) + (info.param.csv ? "_csv" : "_json");
    });

TEST(CliEndpoints, ChoiceFollowsTheOptions) {
  std::vector<InterfaceInfo> interfaces = {
      {"lo", "127.0.0.1", "", true, true, false},
      {"eth0", "10.213.0.1", "10.213.0.255", true, false, true},
      {"eth1", "10.214.0.1", "10.214.0.255", true, false, true},
      {"eth2", "10.215.0.1", "10.215.0.255", false, false, true},  // down
  };
  std::vector<EndpointChoice> out;
  std::string error;

  Addressing plain;
  ASSERT_TRUE(ChooseEndpoints(plain, interfaces, &out, &error)) << error;
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].config.destination, "255.255.255.255");
  EXPECT_EQ(out[0].config.interface, "");
  EXPECT_EQ(out[0].config.local_port, TOOL_PORT);
  EXPECT_EQ(out[0].config.device_port, DEVICE_PORT);

  Addressing one;
  one.interface = "eth1";
  one.local_port = 0;
  ASSERT_TRUE(ChooseEndpoints(one, interfaces, &out, &error)) << error;
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].config.interface, "eth1");
  EXPECT_EQ(out[0].config.destination, "10.214.0.255");
  EXPECT_EQ(out[0].config.local_port, 0);

  Addressing all;
  all.all_interfaces = true;
  ASSERT_TRUE(ChooseEndpoints(all, interfaces, &out, &error)) << error;
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].label, "eth0");
  EXPECT_EQ(out[1].label, "eth1");
  EXPECT_EQ(out[1].config.destination, "10.214.0.255");

  Addressing missing;
  missing.interface = "wlan9";
  EXPECT_FALSE(ChooseEndpoints(missing, interfaces, &out, &error));
  EXPECT_NE(error.find("eth0"), std::string::npos) << error;  // lists what there is

  Addressing no_broadcast;
  no_broadcast.interface = "lo";
  EXPECT_FALSE(ChooseEndpoints(no_broadcast, interfaces, &out, &error));
  no_broadcast.broadcast = "127.0.0.1";
  EXPECT_TRUE(ChooseEndpoints(no_broadcast, interfaces, &out, &error)) << error;

  Addressing both = all;
  both.interface = "eth0";
  EXPECT_FALSE(ChooseEndpoints(both, interfaces, &out, &error));
  Addressing bad = plain;
  bad.broadcast = "10.0.0";
  EXPECT_FALSE(ChooseEndpoints(bad, interfaces, &out, &error));
}

// A steady clock the test moves by hand.
struct FakeSteady {
  PacedRepeatPolicy::TimePoint now{};
  PacedRepeatPolicy::NowFunction fn() {
    return [this] { return now; };
  }
  void Advance(PacedRepeatPolicy::Duration d) { now += d; }
};

using Action = transfer::RepeatPolicy::Action;
using std::chrono::milliseconds;

TEST(CliRetransmissionTimer, RoundTripsSetItRepeatsDoubleItWithinFloorAndCeiling) {
  using std::chrono::seconds;
  RetransmissionTimer timer(milliseconds(20), seconds(1), seconds(2));
  EXPECT_EQ(timer.Interval(), seconds(1));  // nothing measured yet
  timer.Sample(milliseconds(60));           // srtt 60, variation 30: 60 + 4 x 30
  EXPECT_EQ(timer.Interval(), milliseconds(180));
  const struct {
    int repeats;
    milliseconds interval;
  } backoff[] = {{1, milliseconds(360)},
                 {2, milliseconds(720)},
                 {3, milliseconds(1440)},
                 {4, milliseconds(2000)},
                 {30, milliseconds(2000)}};
  for (const auto& b : backoff) EXPECT_EQ(timer.Interval(b.repeats), b.interval) << b.repeats;

  // Steady round trips pull it down to the round trip and the granularity, not below.
  for (int i = 0; i < 100; ++i) timer.Sample(milliseconds(60));
  EXPECT_EQ(timer.Interval(), milliseconds(70));
  // A round trip far off the steady ones widens it again.
  timer.Sample(milliseconds(300));
  EXPECT_GT(timer.Interval(), milliseconds(300));

  // The floor holds, above the measured interval and above the ceiling.
  RetransmissionTimer floored(milliseconds(500), seconds(1), seconds(2));
  floored.Sample(milliseconds(1));
  EXPECT_EQ(floored.Interval(), milliseconds(500));
  RetransmissionTimer high(seconds(5), seconds(1), seconds(2));
  EXPECT_EQ(high.Interval(3), seconds(5));
}

TEST(CliPacedRepeat, RetryAfterIsAFloorNotACadenceAndRepeatsBackOff) {
  FakeSteady clock;
  PacedRepeatPolicy policy(milliseconds(5), clock.fn());  // --retry-after 5
  policy.SeedRoundTrip(milliseconds(60));                 // the read before the upload
  policy.OnSent();                                        // first page
  clock.Advance(milliseconds(60));
  EXPECT_EQ(policy.Decide(1000, 1000), Action::kWait);  // 5 ms is long past: no repeat
  // A device that stays silent: the copies go out 180, 360, 720, 1440 and 2000 ms apart.
  std::vector<int64_t> gaps;
  auto last = clock.now - milliseconds(60);
  for (int step = 0; step < 5000 && gaps.size() < 5; ++step) {
    clock.Advance(milliseconds(1));
    if (policy.Decide(1001, 1000) == Action::kRepeat) {
      policy.OnSent();
      gaps.push_back(std::chrono::duration_cast<milliseconds>(clock.now - last).count());
      last = clock.now;
    }
  }
  EXPECT_EQ((std::vector<int64_t>{180, 360, 720, 1440, 2000}), gaps);
  EXPECT_EQ(policy.repeats(), 5u);
  EXPECT_EQ(policy.Decide(1006, 1000), Action::kWait);  // 6 s: still within the time-out
  EXPECT_EQ(policy.Decide(1007, 1000), Action::kFail);  // 7 s without progress
  EXPECT_EQ(policy.Decide(999, 1000), Action::kFail);   // clock set back

  // Once the page is acknowledged, the next one waits the round trip's interval again; the
  // repeated page gave no sample.
  clock.Advance(milliseconds(30));
  policy.OnSent();
  EXPECT_EQ(policy.interval(), PacedRepeatPolicy::Duration(milliseconds(180)));
  const double srtt_ms =
      std::chrono::duration<double, std::milli>(policy.smoothed_round_trip()).count();
  EXPECT_NEAR(srtt_ms, 60.0, 0.001);
}

TEST(CliPacedRepeat, AutoFollowsTheMeasuredRoundTripWithAFloor) {
  FakeSteady clock;
  PacedRepeatPolicy policy(std::nullopt, clock.fn());
  policy.SeedRoundTrip(milliseconds(2));
  EXPECT_EQ(policy.interval(), PacedRepeatPolicy::kMinInterval);  // 2 + 10 ms < 20 ms

  // Pages acknowledged every 60 ms pull the interval towards 60 ms and the granularity.
  policy.OnSent();
  for (int i = 0; i < 200; ++i) {
    clock.Advance(milliseconds(60));
    policy.OnSent();
  }
  const double interval_ms = std::chrono::duration<double, std::milli>(policy.interval()).count();
  EXPECT_NEAR(interval_ms, 70.0, 1.0);
}

// The engine with --retry-after 100 and a short measured round trip, against a device that
// answers every copy it gets: the waiting page goes out again 100 ms after its first copy,
// 200 ms after its second, and never on an answer to a page already done.
class CliPacedEngine : public ::testing::Test, protected transfer::testing::EngineRig {
 protected:
  CliPacedEngine()
      : EngineRig(std::make_unique<PacedRepeatPolicy>(milliseconds(100),
                                                      [this] { return SteadyNow(); })) {}
  void SetUp() override {
    static_cast<PacedRepeatPolicy&>(*policy_).SeedRoundTrip(milliseconds(20));
    OpenRig();
  }
};

TEST_F(CliPacedEngine, RepeatsBackOffAndNeverAnswerAnAnswer) {
  StartDefaultPage();
  const std::vector<Event> events = {
      PassAt(0),      PassAt(50),      AckAt(50, 31),   AckAt(60, 31), AckAt(60, 31),
      PassAt(149),    PassAt(150),     PassAt(150),     PassAt(200),   PassAt(250),
      AckAt(260, 32), AckAt(270, 32),  AckAt(280, 32),  PassAt(359),   PassAt(360),
      PassAt(361),    AckAt(1300, 33), AckAt(1310, 33), PassAt(1399),
  };
  // 31 at 0; 32 at 50 (the answer) and again at 150, not at 250 (the second copy waits
  // 200 ms); 33 at 260 (100 ms again) and again at 360.
  EXPECT_EQ((std::vector<int>{31, 32, 32, 33, 33, 34}), Play(events));
  EXPECT_EQ(3u, DrainMessages().size());
  EXPECT_EQ(2u, static_cast<const PacedRepeatPolicy&>(*policy_).repeats());
  EXPECT_TRUE(engine_.TransferActive());
}

TEST(CliPacedRepeat, RetryAfterValues) {
  RetryAfter r;
  EXPECT_TRUE(ParseRetryAfter("auto", &r));
  EXPECT_TRUE(r.automatic);
  EXPECT_TRUE(ParseRetryAfter("250", &r));
  EXPECT_FALSE(r.automatic);
  EXPECT_EQ(r.interval, milliseconds(250));
  for (const char* bad : {"", "0", "fast", "10ms", "60001", "-5"}) {
    EXPECT_FALSE(ParseRetryAfter(bad, &r)) << bad;
  }
}

}  // namespace
}  // namespace linkprobe::cli
