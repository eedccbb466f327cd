// The batch checks of `apply`, the address ranges of `plan-ips` and the credentials file's
// lines: plain values in, problems out, no network.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "cli/credentials.h"
#include "cli/fleet_plan.h"
#include "cli/password.h"
#include "protocol/address_text.h"

namespace linkprobe::cli {
namespace {

// ParseMac's result is dereferenced at once, so each literal must parse. Entry gives kA and kB a
// current record. kOutside appears in the segment but in no plan entry, while kUnread appears in
// both and has no current record.
const MacAddress kA = *ParseMac("02:00:00:00:00:01");
const MacAddress kB = *ParseMac("02:00:00:00:00:02");
const MacAddress kOutside = *ParseMac("02:00:00:00:00:03");
const MacAddress kUnread = *ParseMac("02:00:00:00:00:09");

// A device's record now: `ip` in 192.168.1.0/24 with gateway 192.168.1.1.
DeviceConfig Current(const std::string& ip) {
  // Fields other than the three set below keep their value-initialized state, so a case that needs
  // another value has to name it in the entry.
  DeviceConfig c{};
  ConfigChanges ch;
  ch[Field::kIp] = ip;
  ch[Field::kMask] = "255.255.255.0";
  ch[Field::kGateway] = "192.168.1.1";
  std::string error;
  // EXPECT rather than ASSERT, because a fatal assertion can only be used in a function that
  // returns void.
  EXPECT_TRUE(ApplyChanges(c, ch, &error)) << error;
  return c;
}

// A file record for `mac` with `fields`; read from the device unless it is kUnread.
PlanEntry Entry(const MacAddress& mac, std::vector<std::pair<Field, std::string>> fields) {
  PlanEntry e;
  e.record.mac = mac;
  // Changes are keyed by field, so a field listed twice keeps the later value.
  for (auto& [f, v] : fields) e.record.changes[f] = v;
  // These two addresses must agree with the segment table in the batch test; otherwise the swap
  // and "keeps the address" cases would check something else.
  if (mac == kA) e.current = Current("192.168.1.10");
  if (mac == kB) e.current = Current("192.168.1.11");
  return e;
}

// The index in `problems` counts entries from zero, while the message text counts records from
// one: the repeated MAC is expected at entry 2 and described as "records 1 and 3".
struct PlanCase {
  const char* name;
  std::vector<PlanEntry> entries;
  // (entry, words the problem holds); an empty list: no problem at all.
  std::vector<std::pair<std::size_t, std::string>> problems;
};

TEST(FleetPlan, ChecksTheBatchAgainstItselfAndTheSegment) {
  // The addresses the devices announced. kOutside is listed twice, yet a clash with it must give
  // one problem, since the number of problems is compared exactly.
  const std::vector<SegmentDevice> segment = {
      {kA, *ParseIpv4("192.168.1.10")},
      {kB, *ParseIpv4("192.168.1.11")},
      {kOutside, *ParseIpv4("192.168.1.12")},
      {kOutside, *ParseIpv4("192.168.1.12")},  // heard on a second interface
      {kUnread, *ParseIpv4("192.168.1.13")},
  };
  const std::string twelve = "192.168.1.12";
  const PlanCase cases[] = {
      {"new addresses",
       {Entry(kA, {{Field::kIp, "192.168.1.20"}}), Entry(kB, {{Field::kIp, "192.168.1.21"}})},
       {}},
      {"two devices swap addresses",
       {Entry(kA, {{Field::kIp, "192.168.1.11"}}), Entry(kB, {{Field::kIp, "192.168.1.10"}})},
       {}},
      {"a device outside the file has the address",
       {Entry(kA, {{Field::kIp, twelve}})},
       {{0, "ip 192.168.1.12 is held by 02:00:00:00:00:03, a device not in the file"}}},
      {"a device of the file keeps the address given to another",
       {Entry(kA, {{Field::kIp, "192.168.1.11"}}), Entry(kB, {{Field::kPort, "81"}})},
       {{0, "ip 192.168.1.11 will also be given to 02:00:00:00:00:02"},
        {1, "ip 192.168.1.11 will also be given to 02:00:00:00:00:01"}}},
      {"an unread device is checked on the fields the file gives",
       {Entry(kUnread, {{Field::kIp, twelve}, {Field::kGateway, "10.0.0.1"}})},
       {{0, "is held by 02:00:00:00:00:03"}}},
      {"an unread device of the file keeps the address it announced",
       {Entry(kA, {{Field::kIp, "192.168.1.13"}}), Entry(kUnread, {{Field::kPort, "81"}})},
       {{0, "ip 192.168.1.13 will also be given to 02:00:00:00:00:09"},
        {1, "ip 192.168.1.13 will also be given to 02:00:00:00:00:01"}}},
      {"gateway outside the subnet",
       {Entry(kA, {{Field::kGateway, "10.0.0.1"}})},
       {{0, "gateway 10.0.0.1 is outside the subnet 192.168.1.0/24 of ip 192.168.1.10"}}},
      {"no gateway", {Entry(kA, {{Field::kGateway, "0.0.0.0"}})}, {}},
      {"a new mask moves the gateway out",
       {Entry(kA, {{Field::kMask, "255.255.255.252"}})},
       {{0, "gateway 192.168.1.1 is outside the subnet 192.168.1.8/30"}}},
      {"mask with a hole",
       {Entry(kA, {{Field::kMask, "255.0.255.0"}})},
       {{0, "mask 255.0.255.0 is not contiguous"}}},
      {"network address",
       {Entry(kA, {{Field::kIp, "192.168.1.0"}, {Field::kGateway, "0.0.0.0"}})},
       {{0, "ip 192.168.1.0 is the network address of 192.168.1.0/24"}}},
      {"broadcast address",
       {Entry(kA, {{Field::kIp, "192.168.1.255"}})},
       {{0, "ip 192.168.1.255 is the broadcast address of 192.168.1.0/24"}}},
      {"a /31 has no network or broadcast address",
       {Entry(kA, {{Field::kIp, "10.0.0.0"},
                   {Field::kMask, "255.255.255.254"},
                   {Field::kGateway, "10.0.0.1"}})},
       {}},
      {"ip equal to its gateway",
       {Entry(kA, {{Field::kIp, "192.168.1.1"}})},
       {{0, "gateway 192.168.1.1 is the device's own ip"}}},
      {"gateway at the subnet's broadcast address",
       {Entry(kA, {{Field::kGateway, "192.168.1.255"}})},
       {{0, "gateway 192.168.1.255 is the broadcast address of 192.168.1.0/24"}}},
      {"mask 0.0.0.0", {Entry(kA, {{Field::kMask, "0.0.0.0"}})}, {{0, "mask 0.0.0.0 leaves no"}}},
      {"ip 0.0.0.0",
       {Entry(kA, {{Field::kIp, "0.0.0.0"}})},
       {{0, "ip 0.0.0.0 is the unspecified address"}}},
      {"ip 255.255.255.255",
       {Entry(kA, {{Field::kIp, "255.255.255.255"}})},
       {{0, "ip 255.255.255.255 is the limited broadcast address"}}},
      {"multicast ip",
       {Entry(kA, {{Field::kIp, "224.0.0.1"}})},
       {{0, "ip 224.0.0.1 is a multicast address"}}},
      {"loopback ip",
       {Entry(kA, {{Field::kIp, "127.0.0.1"}})},
       {{0, "ip 127.0.0.1 is a loopback address"}}},
      {"multicast target",
       {Entry(kA, {{Field::kTargetIp, "239.1.2.3"}})},
       {{0, "target_ip 239.1.2.3 is a multicast address"}}},
      {"no target", {Entry(kA, {{Field::kTargetIp, "0.0.0.0"}})}, {}},
      {"work mode 7", {Entry(kA, {{Field::kMode, "7"}})}, {{0, "mode: \"7\" is no work mode"}}},
      {"the same MAC twice",
       {Entry(kA, {{Field::kPort, "81"}}), Entry(kB, {}), Entry(kA, {{Field::kPort, "82"}})},
       {{2, "the file names 02:00:00:00:00:01 twice (records 1 and 3)"}}},
      {"alias over 20 device bytes",
       {Entry(kA, {{Field::kAlias, "读卡器读卡器读卡器读卡器"}})},  // 24 bytes in GBK
       {{0, "alias: at most 20 bytes"}}},
  };
  for (const PlanCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<PlanProblem> got = CheckPlan(c.entries, segment);
    // The complete list goes into every failure message, so a wrong count shows which problems
    // were found.
    std::string all;
    for (const auto& p : got) all += std::to_string(p.entry) + ": " + p.text + "\n";
    // Fatal, because the loop below indexes both lists with the same `i`. A mismatch ends the
    // test, and later cases do not run.
    ASSERT_EQ(got.size(), c.problems.size()) << all;
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].entry, c.problems[i].first) << all;
      // A substring match, so a case may quote only the part of the message that matters to it.
      // The order of the problems still counts.
      EXPECT_NE(got[i].text.find(c.problems[i].second), std::string::npos) << all;
    }
  }
}

TEST(FleetPlan, PlannedConfigIsTheDeviceRecordWithTheFileFields) {
  PlanEntry e = Entry(kA, {{Field::kIp, "192.168.1.20"}, {Field::kPort, "81"}});
  DeviceConfig planned{};
  std::string error;
  ASSERT_TRUE(PlannedConfig(e, &planned, &error)) << error;
  // Mask and gateway must come through from the current record unchanged, or they would show up in
  // this list too.
  EXPECT_EQ(DifferentFields(*e.current, planned), (std::vector<Field>{Field::kIp, Field::kPort}));
  // Without a current record there is nothing to lay the file's fields over, so no full
  // configuration can be formed.
  EXPECT_FALSE(PlannedConfig(Entry(kUnread, {{Field::kPort, "81"}}), &planned, &error));
}

TEST(FleetPlan, IpRanges) {
  const struct {
    const char* text;
    std::optional<uint64_t> size;
  } cases[] = {
      {"192.168.1.50-192.168.1.99", 50},
      {"192.168.1.50-192.168.1.50", 1},
      {"10.0.0.250-10.0.1.4", 11},
      {"0.0.0.0-255.255.255.255", uint64_t{1} << 32},
      {"192.168.1.99-192.168.1.50", std::nullopt},  // backwards
      {"192.168.1.50", std::nullopt},
      {"192.168.1.50-99", std::nullopt},
      {"192.168.1.50/24", std::nullopt},
      {"192.168.1.50 - 192.168.1.99", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto range = ParseIpRange(c.text);
    // Fatal, so that `*c.size` below is read only when the case has a size.
    ASSERT_EQ(range.has_value(), c.size.has_value());
    if (range) {
      EXPECT_EQ(range->size(), *c.size);
    }
  }
  EXPECT_EQ(FormatIp(IpFromHost(ParseIpRange("10.0.0.255-10.0.1.0")->first + 1)), "10.0.1.0");
}

TEST(Credentials, LinesPerDeviceAndTheDefault) {
  Credentials c;
  std::string error;
  // The MAC may be indented and written with colons, hyphens or no separators. Blanks between it
  // and the password are dropped, as is the carriage return at the line's end. A "#" opens a
  // comment at the start of a line but is an ordinary character in a password. The last line needs
  // no newline.
  ASSERT_TRUE(
      Credentials::Parse("# site passwords\r\n"
                         "02:00:00:00:00:01\tpass word \r\n"
                         "\n"
                         "  02-00-00-00-00-02   #not a comment\n"
                         "020000000003\n"
                         "* fallback",
                         &c, &error))
      << error;
  ASSERT_NE(c.For(kA), nullptr);
  EXPECT_EQ(*c.For(kA), "pass word ");  // the rest of the line, trailing space kept
  EXPECT_EQ(*c.For(kB), "#not a comment");
  EXPECT_EQ(*c.For(kOutside), "");  // an empty rest is the empty password
  EXPECT_EQ(*c.For(kUnread), "fallback");
  // The "*" line is not counted as a device.
  EXPECT_EQ(c.size(), 3u);

  Credentials without_default;
  ASSERT_TRUE(Credentials::Parse("02:00:00:00:00:01 x\n", &without_default, &error));
  // A null result means no password is known, which differs from the empty password of a MAC with
  // nothing after it.
  EXPECT_EQ(without_default.For(kB), nullptr);
  EXPECT_FALSE(without_default.has_default());
}

TEST(Credentials, MalformedLinesAreRefusedByNumberWithoutThePassword) {
  const struct {
    const char* text;
    const char* words;
  } cases[] = {
      {"02:00:00:00:00:01 a\nhunter2secret\n", "line 2: expected a MAC address"},
      {"02:00:00:00:00:01 a\n\n02:00:00:00:00:1 hunter2secret\n", "line 3: expected a MAC"},
      {"02:00:00:00:00:01 a\n02:00:00:00:00:01 hunter2secret\n",
       "line 2: a second line for 02:00:00:00:00:01"},
      {"* a\n* hunter2secret\n", "line 2: a second \"*\" line"},
      {"hunter2secret:00 x\n", "line 1: expected a MAC"},
      {"02:00:00:00:00:01 hunter2secret-16\n", "line 1: the password is too long: 16 bytes"},
      {"* a\n02:00:00:00:00:01 hunter2\xE2\x82\xAC\xF0\x9F\x98\x80\n",  // an emoji
       "line 2: the password is not representable in the device code page"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Credentials parsed;
    std::string error;
    EXPECT_FALSE(Credentials::Parse(c.text, &parsed, &error));
    EXPECT_NE(error.find(c.words), std::string::npos) << error;
    // Every text above contains "hunter2", so this one search covers all the cases.
    EXPECT_EQ(error.find("hunter2"), std::string::npos) << error;
  }
}

}  // namespace
}  // namespace linkprobe::cli

namespace linkprobe::cli {
namespace {

TEST(DevicePassword, RefusedWhenTheDeviceWouldHoldAnotherOne) {
  // The limit is 15 bytes, measured after conversion to GBK: seven Chinese characters take 14
  // bytes and pass, eight take 16 and fail, although UTF-8 would need 21 and 24. The empty
  // password is accepted.
  const struct {
    const char* text;
    const char* reason;  // nullptr: taken
  } cases[] = {
      {"", nullptr},
      {"fifteen-bytes15", nullptr},
      {"读卡器读卡器读", nullptr},  // 14 bytes in GBK
      {"sixteen-bytes-16", "too long: 16 bytes"},
      {"读卡器读卡器读卡", "too long: 16 bytes"},  // 8 characters, 16 bytes in GBK
      {"\xD8\xA8\xD8\xA7", "not representable"},   // Arabic letters: none in GBK
      {"emoji \xF0\x9F\x98\x80", "not representable"},
      {"bad \xFF utf-8", "not representable"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::string reason;
    // A null `reason` in the table stands for acceptance, so this one comparison checks both
    // outcomes.
    EXPECT_EQ(CheckDevicePassword(c.text, &reason), c.reason == nullptr) << reason;
    if (c.reason != nullptr) {
      EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
    }
  }
}

}  // namespace
}  // namespace linkprobe::cli
