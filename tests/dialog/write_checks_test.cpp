// The configuration write's checks on one record against the listed devices, and the alias
// check: plain values in, texts in the dialog's language out.
#include "dialog/write_checks.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "dialog/alias_check.h"
#include "protocol/address_text.h"
#include "protocol/codepage.h"
#include "tests/net/net_test_util.h"

namespace linkprobe::dialog {
namespace {

// Builds configuration records from address texts and checks which problems WriteProblems reports,
// in which order and in which words. The listed devices come either as a plain vector or as a
// DeviceTable, and the MAC address of the device being written to is passed along so that its own
// entry is no conflict. WriteAnywayQuestion then joins the problems into one question.
// AliasRefusal is tested separately: it either gives a refusal text or fills in the bytes to
// store.
MacAddress Mac(int n) {
  return {0x02, 0x00, 0x00, 0x00, 0x00, static_cast<uint8_t>(n)};
}

struct Addresses {
  const char* ip = "192.168.1.10";
  const char* mask = "255.255.255.0";
  const char* gateway = "192.168.1.1";
  const char* target = "0.0.0.0";
};

DeviceConfig Record(const Addresses& a) {
  DeviceConfig record{};
  const struct {
    const char* text;
    uint8_t* field;
  } fields[] = {{a.ip, record.device_ip},
                {a.mask, record.subnet_mask},
                {a.gateway, record.gateway},
                {a.target, record.target_ip}};
  for (const auto& f : fields) {
    const auto ip = ParseIpv4(f.text);
    // EXPECT, because ASSERT cannot be used in a function that returns a value. The test therefore
    // runs on after a bad address, and the check below keeps the empty result from being
    // dereferenced.
    EXPECT_TRUE(ip) << f.text;
    if (ip) std::copy(ip->begin(), ip->end(), f.field);
  }
  return record;
}

// The device written to (1) is listed with the address it has now; 2 has .11; 3 has .12 and
// is heard on two interfaces; 4 has .12 as well.
const std::vector<net::ListedDevice> kListed = {
    {Mac(1), {192, 168, 1, 10}}, {Mac(2), {192, 168, 1, 11}}, {Mac(3), {192, 168, 1, 12}},
    {Mac(3), {192, 168, 1, 12}}, {Mac(4), {192, 168, 1, 12}},
};

TEST(WriteChecksTest, TheBatchChecksOnOneRecordAgainstTheList) {
  const std::string m2 = FormatMac(Mac(2));
  // Device 3 is listed twice with .12 but must be named once, followed by device 4, the two
  // separated by a comma.
  const std::string m3 = FormatMac(Mac(3));
  const std::string m4 = FormatMac(Mac(4));
  const struct {
    const char* name;
    Addresses addresses;
    std::vector<std::string> problems;
  } cases[] = {
      {"the device keeps its own address", {}, {}},
      {"a new free address, no gateway and a server",
       {"192.168.1.20", "255.255.255.0", "0.0.0.0", "10.0.0.7"},
       {}},
      {"another listed device's address",
       {"192.168.1.11"},
       {"设备IP 192.168.1.11 已被列表中的其他设备使用：" + m2}},
      {"two other devices' address, one heard twice",
       {"192.168.1.12"},
       {"设备IP 192.168.1.12 已被列表中的其他设备使用：" + m3 + ", " + m4}},
      {"a mask with holes ends the checks",
       {"192.168.1.0", "255.0.255.0", "10.0.0.1"},
       {"子网掩码 255.0.255.0 不连续"}},
      {"mask 0.0.0.0",
       {"192.168.1.10", "0.0.0.0"},
       {"子网掩码 0.0.0.0 不划分子网：所有地址都会被当作本网段地址"}},
      {"the network address",
       {"192.168.1.0"},
       {"设备IP 192.168.1.0 是子网 192.168.1.0/24 的网络地址"}},
      {"the broadcast address",
       {"192.168.1.255"},
       {"设备IP 192.168.1.255 是子网 192.168.1.0/24 的广播地址"}},
      {"a /31 has no network address", {"192.168.1.10", "255.255.255.254", "0.0.0.0"}, {}},
      {"ip 0.0.0.0", {"0.0.0.0", "255.255.255.0", "0.0.0.0"}, {"设备IP 0.0.0.0 是全零地址"}},
      {"ip 255.255.255.255", {"255.255.255.255"}, {"设备IP 255.255.255.255 是受限广播地址"}},
      {"ip multicast", {"224.0.0.9", "255.255.255.0", "0.0.0.0"}, {"设备IP 224.0.0.9 是组播地址"}},
      {"ip loopback", {"127.0.0.1", "255.0.0.0", "0.0.0.0"}, {"设备IP 127.0.0.1 是回环地址"}},
      {"a gateway outside the subnet",
       {"192.168.1.10", "255.255.255.0", "192.168.2.1"},
       {"网关 192.168.2.1 不在设备IP 192.168.1.10 所在的子网 192.168.1.0/24 中"}},
      {"the gateway is the device's own ip",
       {"192.168.1.10", "255.255.255.0", "192.168.1.10"},
       {"网关 192.168.1.10 与设备IP相同"}},
      {"the gateway is the broadcast address",
       {"192.168.1.10", "255.255.255.0", "192.168.1.255"},
       {"网关 192.168.1.255 是子网 192.168.1.0/24 的广播地址"}},
      {"a broadcast server address",
       {.target = "255.255.255.255"},
       {"目标IP 255.255.255.255 是受限广播地址"}},
      {"a loopback server address", {.target = "127.0.0.1"}, {"目标IP 127.0.0.1 是回环地址"}},
      {"several problems in the command line's order",
       {"192.168.1.255", "255.255.255.0", "10.0.0.1", "239.1.1.1"},
       {"目标IP 239.1.1.1 是组播地址", "设备IP 192.168.1.255 是子网 192.168.1.0/24 的广播地址",
        "网关 10.0.0.1 不在设备IP 192.168.1.255 所在的子网 192.168.1.0/24 中"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WriteProblems(Record(c.addresses), Mac(1), kListed, SourceText), c.problems)
        << c.name;
  }
}

// A stand-in for the English translations: every text the case below shows.
std::string English(const char* source) {
  // Keyed by std::string, so a text is found by its content and not by the address of its literal.
  // A text missing from the map comes back as "untranslated" and fails the comparison.
  static const std::map<std::string, std::string> kEnglish = {
      {kTextIpNotUnicast, "Device IP %1 is %2"},
      {kTextLoopbackAddress, "a loopback address"},
      {kTextIpHeldByListed, "Device IP %1 is used by another listed device: %2"},
      {kTextWriteAnyway, "Problems:\n%1\nWrite anyway?"},
  };
  const auto it = kEnglish.find(source);
  return it == kEnglish.end() ? "untranslated" : it->second;
}

TEST(WriteChecksTest, TheTextsAreLookedUpAndFilledIn) {
  const std::vector<net::ListedDevice> listed = {{Mac(2), {127, 0, 0, 1}}};
  const std::vector<std::string> problems =
      WriteProblems(Record({"127.0.0.1", "255.0.0.0", "0.0.0.0"}), Mac(1), listed, English);
  // The first line takes two lookups: the sentence, and the phrase "a loopback address" that fills
  // its %2.
  const std::vector<std::string> expected = {
      "Device IP 127.0.0.1 is a loopback address",
      "Device IP 127.0.0.1 is used by another listed device: " + FormatMac(Mac(2))};
  EXPECT_EQ(problems, expected);
  // The problems go into %1 as one block with a line break between them.
  EXPECT_EQ(WriteAnywayQuestion(problems, English),
            "Problems:\n" + expected[0] + "\n" + expected[1] + "\nWrite anyway?");
}

TEST(WriteChecksTest, TheListedDevicesAreTheTablesRows) {
  net::DeviceTable table;
  // The same check through the overload that takes a table, with two devices entered from
  // discovery replies.
  for (const auto& [n, ip] : {std::pair{1, std::array<uint8_t, 4>{192, 168, 1, 10}},
                              std::pair{2, std::array<uint8_t, 4>{192, 168, 1, 11}}}) {
    net::testing::Packet reply =
        net::testing::MakeDiscoveryReply(Mac(n), net::testing::kUnitA, ip, "dev");
    ASSERT_GE(table.UpdateDeviceTable(reply.data()), 0);
  }
  const std::vector<std::string> expected = {"设备IP 192.168.1.11 已被列表中的其他设备使用：" +
                                             FormatMac(Mac(2))};
  EXPECT_EQ(WriteProblems(Record({"192.168.1.11"}), Mac(1), table, SourceText), expected);
  // The device may keep the address it is listed with; an emptied list holds no one.
  EXPECT_TRUE(WriteProblems(Record({"192.168.1.11"}), Mac(2), table, SourceText).empty());
  table.Refresh();
  // The same call reported device 2 before the refresh, so this shows that the rows are read at
  // the time of the check.
  EXPECT_TRUE(WriteProblems(Record({"192.168.1.11"}), Mac(1), table, SourceText).empty());
}

// A refusal's text, or "" for none.
std::string Refusal(const char* text) {
  // A std::string must not be built from a null pointer, so no refusal becomes an empty text that
  // can be compared.
  return text != nullptr ? std::string(text) : std::string();
}

TEST(AliasCheckTest, AnAliasIsStoredWholeOrRefused) {
  // The byte counts below hold only for this code page, where each of these Chinese characters
  // takes two bytes. Ten of them fill the limit of 20 exactly and eleven make 22; in UTF-8 ten
  // would already be 30.
  ASSERT_EQ(DeviceCodePage(), "GBK");
  const struct {
    const char* alias;
    const char* refusal;  // nullptr: stored as these bytes
    std::string bytes;
  } cases[] = {
      {"", nullptr, ""},
      {"ABCDEFGHIJKLMNOPQRST", nullptr, "ABCDEFGHIJKLMNOPQRST"},                 // 20 bytes
      {"读卡器读卡器读卡器读", nullptr, ToDeviceBytes("读卡器读卡器读卡器读")},  // 20 GBK bytes
      {"a?b", nullptr, "a?b"},  // a question mark of its own is a character like any other
      {"ABCDEFGHIJKLMNOPQRSTU", kAliasTooLongText, {}},           // 21 bytes
      {"读卡器读卡器读卡器读卡", kAliasTooLongText, {}},          // 22 GBK bytes
      {"emoji \xF0\x9F\x98\x80", kAliasUnrepresentableText, {}},  // not in GBK
      {"bad \xC3 utf-8", kAliasUnrepresentableText, {}},
  };
  for (const auto& c : cases) {
    // Starts with other contents, so an accepted alias has to replace them. Even the empty alias
    // must leave an empty string behind.
    std::string bytes = "stale";
    // Texts compare by content: a translation unit may hold its own copy of a literal.
    EXPECT_EQ(Refusal(AliasRefusal(c.alias, &bytes)), Refusal(c.refusal)) << c.alias;
    if (c.refusal == nullptr) {
      EXPECT_EQ(bytes, c.bytes) << c.alias;
    }
  }
  std::string bytes;
  // The explicit length keeps the NUL inside the view. Built from the literal alone, it would end
  // at the NUL and test only "a".
  EXPECT_EQ(Refusal(AliasRefusal(std::string_view("a\0b", 3), &bytes)),
            Refusal(kAliasUnrepresentableText));
}

}  // namespace
}  // namespace linkprobe::dialog
