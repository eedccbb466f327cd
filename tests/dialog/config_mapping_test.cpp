// The conversions between the configuration controls and the DeviceConfig record.
#include "dialog/config_mapping.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "protocol/codepage.h"

namespace linkprobe::dialog {
namespace {

struct PortCase {
  const char* text;
  uint16_t port;
};

// GoogleTest finds this overload through the parameter's namespace and uses it to show a case.
// Without it, a failing case would be printed as the raw bytes of the struct.
void PrintTo(const PortCase& c, std::ostream* os) {
  *os << '"' << c.text << '"';
}

class PortFromTextTest : public ::testing::TestWithParam<PortCase> {};

// The text is read as a saturating 32-bit number, of which the low 16 bits are kept. 70000 becomes
// 70000 - 65536 = 4464 and -1 becomes 65535. 99999999999 first saturates at 2147483647, whose low
// 16 bits are all ones, giving 65535 again. Reading stops at the first character that does not
// fit, so "80abc" is 80 and "- 5" is 0.
TEST_P(PortFromTextTest, ReadsLikeTheRuntimeAndKeepsTheLow16Bits) {
  EXPECT_EQ(PortFromText(GetParam().text), GetParam().port) << '"' << GetParam().text << '"';
}

INSTANTIATE_TEST_SUITE_P(Texts, PortFromTextTest,
                         ::testing::Values(PortCase{"80", 80}, PortCase{"65536", 0},
                                           PortCase{"-1", 65535}, PortCase{"80abc", 80},
                                           PortCase{"", 0}, PortCase{"abc", 0},
                                           PortCase{"99999999999", 65535},  // saturates at 2^31-1
                                           PortCase{"-99999999999", 0},     // saturates at -2^31
                                           PortCase{" \t+1001", 1001}, PortCase{"- 5", 0},
                                           PortCase{"70000", 4464}));

// The range is judged on the number read, not on the form of the text: "" and "abc" both read as 0
// and therefore pass.
TEST(PortTextInRangeTest, OnlyValuesThatNeedNoWrapping) {
  const struct {
    const char* text;
    bool in_range;
  } cases[] = {{"0", true},   {"65535", true},  {"80abc", true},        {"", true},
               {"abc", true}, {" +1001", true}, {"-0", true},           {"65536", false},
               {"-1", false}, {"70000", false}, {"99999999999", false}, {"-99999999999", false}};
  for (const auto& c : cases) {
    EXPECT_EQ(PortTextInRange(c.text), c.in_range) << '"' << c.text << '"';
    // What passes goes into the record unchanged.
    if (c.in_range) {
      // Equality with the full number shows that cutting to 16 bits lost nothing.
      EXPECT_EQ(PortFromText(c.text), ParseDecimalInt(c.text)) << c.text;
    }
  }
}

TEST(ParseDecimalIntTest, SaturatesAtBothEnds) {
  EXPECT_EQ(ParseDecimalInt("2147483647"), 2147483647);
  EXPECT_EQ(ParseDecimalInt("2147483648"), 2147483647);
  EXPECT_EQ(ParseDecimalInt("-2147483648"), INT32_MIN);
  EXPECT_EQ(ParseDecimalInt("-2147483649"), INT32_MIN);
  // 400 digits overflow every built-in integer type, so the limit has to be applied while the
  // digits are read, not afterwards.
  EXPECT_EQ(ParseDecimalInt(std::string(400, '9')), 2147483647);
}

// The addresses and ports all differ from one another, so two fields swapped in the record would
// show up.
ConfigFields SampleFields() {
  ConfigFields f;
  f.alias = "RELAY";
  f.device_ip = {10, 1, 2, 3};
  f.service_port = "8080";
  f.subnet_mask = {255, 255, 0, 0};
  f.gateway = {10, 1, 0, 1};
  f.work_mode = 3;
  f.target_ip = {10, 1, 2, 99};
  f.target_port = "9000";
  return f;
}

// The offsets are written out as numbers so that a change in the struct's layout fails here: alias
// at 0 to 20, work mode at 21, three addresses from 22 to 33, service port at 34, target address
// at 36 and target port at 40.
TEST(CollectConfigRecordTest, PutsEveryFieldAtItsBytes) {
  const DeviceConfig record = CollectConfigRecord(SampleFields());
  const auto* b = reinterpret_cast<const uint8_t*>(&record);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(b), 5), "RELAY");
  for (int i = 5; i <= 20; ++i) EXPECT_EQ(b[i], 0) << i;
  EXPECT_EQ(b[21], 3);
  const uint8_t ip[] = {10, 1, 2, 3, 255, 255, 0, 0, 10, 1, 0, 1};
  EXPECT_EQ(std::memcmp(b + 22, ip, sizeof ip), 0);
  // Ports are stored low byte first: 8080 is 0x1F90, so byte 34 holds 0x90 and byte 35 holds 0x1F.
  EXPECT_EQ(b[34], 8080 & 0xFF);
  EXPECT_EQ(b[35], 8080 >> 8);
  const uint8_t target[] = {10, 1, 2, 99, 9000 & 0xFF, 9000 >> 8};
  EXPECT_EQ(std::memcmp(b + 36, target, sizeof target), 0);
}

TEST(CollectConfigRecordTest, CutsTheAliasTo20BytesAndGivesNoSelection255) {
  ConfigFields f = SampleFields();
  f.alias = "ABCDEFGHIJKLMNOPQRSTUVWXY";  // 25 bytes
  // -1 is the combo box's "nothing selected"; kept in one byte it becomes 255.
  f.work_mode = -1;
  const DeviceConfig record = CollectConfigRecord(f);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(record.alias), 20), "ABCDEFGHIJKLMNOPQRST");
  EXPECT_EQ(record.alias[20], 0);
  EXPECT_EQ(record.work_mode, 255);
}

// Ten of these characters fill the 20 bytes at two bytes each. Counted in UTF-8, where each takes
// three, the cut would fall inside the seventh.
TEST(CollectConfigRecordTest, CountsAliasBytesInTheDeviceCodePage) {
  ConfigFields f = SampleFields();
  f.alias = ToDeviceBytes("一二三四五六七八九十甲乙");  // 12 characters, 24 bytes
  const DeviceConfig record = CollectConfigRecord(f);
  EXPECT_EQ(FromDeviceBytes(std::string(reinterpret_cast<const char*>(record.alias), 20)),
            "一二三四五六七八九十");
  EXPECT_EQ(record.alias[20], 0);
}

TEST(ConfigFieldsFromRecordTest, RoundTripsAndShowsPortsUnsigned) {
  ConfigFields f = SampleFields();
  // Not every text survives the round trip: "-1" is stored as 65535 and comes back in that form.
  f.service_port = "-1";
  const ConfigFields back = ConfigFieldsFromRecord(CollectConfigRecord(f));
  EXPECT_EQ(back.alias, "RELAY");
  EXPECT_EQ(back.service_port, "65535");
  EXPECT_EQ(back.target_port, "9000");
  EXPECT_EQ(back.device_ip, f.device_ip);
  EXPECT_EQ(back.subnet_mask, f.subnet_mask);
  EXPECT_EQ(back.gateway, f.gateway);
  EXPECT_EQ(back.target_ip, f.target_ip);
  EXPECT_EQ(back.work_mode, 3);
}

// With no NUL in the field, reading must stop at 20 bytes and not run on into the work mode behind
// it. A mode outside the known ones is shown as no selection, and CollectConfigRecord would turn
// that into 255, not back into 7.
TEST(ConfigFieldsFromRecordTest, UnknownWorkModeAndAFullAliasField) {
  DeviceConfig record{};
  std::memset(record.alias, 'A', sizeof record.alias);  // bytes 0..20 all non-NUL
  record.work_mode = 7;
  const ConfigFields f = ConfigFieldsFromRecord(record);
  EXPECT_EQ(f.alias, std::string(20, 'A'));
  EXPECT_EQ(f.work_mode, -1);
}

}  // namespace
}  // namespace linkprobe::dialog
