// The device code page (GBK): byte lengths, replacement of unmappable characters, and the
// way back to UTF-8.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <string_view>

#include "protocol/codepage.h"

namespace linkprobe {
namespace {

struct CodePageCase {
  const char* name;
  std::string utf8;
  std::string device;  // expected device bytes
};
void PrintTo(const CodePageCase& c, std::ostream* os) {
  *os << c.name;
}
class CodePage : public ::testing::TestWithParam<CodePageCase> {};

TEST_P(CodePage, ToDeviceBytesAndBack) {
  const CodePageCase& c = GetParam();
  EXPECT_EQ(c.device, ToDeviceBytes(c.utf8));
  const bool mappable = c.device.find('?') == std::string::npos;
  EXPECT_EQ(mappable ? c.utf8 : c.device, FromDeviceBytes(c.device));
}

const CodePageCase kCases[] = {
    {"Empty", "", ""},
    {"Ascii", "ORVANTE-RELAY", "ORVANTE-RELAY"},
    {"Refresh", "刷新", "\xCB\xA2\xD0\xC2"},
    {"Unmappable",
     "a\xF0\x9F\x98\x80"
     "b",
     "a?b"},  // U+1F600 has no GBK code
};

INSTANTIATE_TEST_SUITE_P(Gbk, CodePage, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CodePageLength, ChineseCharactersTakeTwoBytes) {
  EXPECT_EQ(4u, ToDeviceBytes("刷新").size());
  const std::string eight = "网络读卡设备配置";
  const std::string device = ToDeviceBytes(eight);
  EXPECT_EQ(16u, device.size());
  EXPECT_EQ(eight, FromDeviceBytes(device));
  // Mixed text: each ASCII character one byte, each Chinese character two.
  EXPECT_EQ(8u, ToDeviceBytes("TCP 服务").size());
}

// A byte string that does not decode (a lead byte without its trail byte) gives '?'.
TEST(CodePageLength, UndecodableDeviceBytes) {
  EXPECT_EQ("ab?", FromDeviceBytes("ab\xCB"));
  // A cut through a double-byte character, as fixed-size fields do.
  const std::string cut(CutBytes(ToDeviceBytes("aaaaaaaaaaaaaaa刷"), 16));
  EXPECT_EQ(16u, cut.size());
  EXPECT_EQ("aaaaaaaaaaaaaaa?", FromDeviceBytes(cut));
}

TEST(CodePageLength, TextFieldStopsAtNulOrLimit) {
  const unsigned char field[8] = {'a', 'b', 0, 'c', 'd', 'e', 'f', 'g'};
  EXPECT_EQ("ab", TextField(field, 8));
  const unsigned char full[4] = {'w', 'x', 'y', 'z'};
  EXPECT_EQ("wxy", TextField(full, 3));
}

TEST(CodePageLength, StoreTextFieldCutsAndPadsWithNul) {
  struct Case {
    std::string_view text;
    std::string_view field;  // all 6 bytes afterwards
  };
  using namespace std::string_view_literals;
  for (const Case& c : {Case{"", "\0\0\0\0\0\0"sv}, Case{"ab", "ab\0\0\0\0"sv},
                        Case{"abcde", "abcde\0"sv}, Case{"abcdefgh", "abcde\0"sv}}) {
    unsigned char field[6];
    std::memset(field, 'x', sizeof field);  // what was there before goes
    StoreTextField(field, sizeof field, c.text);
    EXPECT_EQ(c.field, std::string_view(reinterpret_cast<const char*>(field), sizeof field))
        << c.text;
    EXPECT_EQ(c.text.substr(0, 5), TextField(field, sizeof field));
  }
}

}  // namespace
}  // namespace linkprobe
