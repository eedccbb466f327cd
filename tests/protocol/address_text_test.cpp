// MAC and IPv4 address texts: the forms that are read, the ones that are refused, and the
// form that is printed.
#include "protocol/address_text.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string_view>

namespace linkprobe {
namespace {

using namespace std::string_view_literals;

template <typename Address>
struct TextCase {
  std::string_view text;
  std::optional<Address> address;  // nothing: the text is refused
};
template <typename Address>
void PrintTo(const TextCase<Address>& c, std::ostream* os) {
  *os << '"';
  for (char ch : c.text) {
    if (ch >= 0x20 && ch < 0x7F) {
      *os << ch;
    } else {
      *os << "\\x" << std::hex << (static_cast<unsigned>(ch) & 0xFF) << std::dec;
    }
  }
  *os << '"';
}

using MacCase = TextCase<MacAddress>;
class MacText : public ::testing::TestWithParam<MacCase> {};

TEST_P(MacText, ParsesOrRefusesAndPrintsUpperCaseWithColons) {
  const MacCase& c = GetParam();
  const std::optional<MacAddress> mac = ParseMac(c.text);
  EXPECT_EQ(c.address, mac);
  if (mac) {
    EXPECT_EQ(*mac, ParseMac(FormatMac(*mac)));
  }
}

constexpr MacAddress kMac = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};

INSTANTIATE_TEST_SUITE_P(
    Forms, MacText,
    ::testing::Values(
        MacCase{"00:1A:2B:3C:4D:5E", kMac}, MacCase{"00-1a-2b-3c-4d-5e", kMac},
        MacCase{"001a2b3c4d5e", kMac}, MacCase{"00:1a-2B:3c-4D:5e", kMac},
        MacCase{"ff:FF:fF:Ff:ff:ff", MacAddress{255, 255, 255, 255, 255, 255}},
        MacCase{"00:1A:2B:3C:4D", std::nullopt}, MacCase{"00:1A:2B:3C:4D:5E:6F", std::nullopt},
        MacCase{"0:01A:2B:3C:4D:5E", std::nullopt}, MacCase{"00:1A:2B:3C:4D:5G", std::nullopt},
        MacCase{"001A2B3C4D5E:::::", std::nullopt}, MacCase{"00.1A.2B.3C.4D.5E", std::nullopt},
        MacCase{" 00:1A:2B:3C:4D:5E", std::nullopt}, MacCase{"+0:1A:2B:3C:4D:5E", std::nullopt},
        MacCase{"00:1A:2B:3C:4D:5\0"sv, std::nullopt}, MacCase{"ORVANTE-RELAY", std::nullopt},
        MacCase{"192.168.1.10", std::nullopt}, MacCase{"", std::nullopt}));

TEST(MacText, PrintsTwoUpperCaseDigitsPerByte) {
  EXPECT_EQ("00:1A:2B:3C:4D:5E", FormatMac(kMac));
  EXPECT_EQ("0A:00:FF:01:B0:0C", FormatMac({0x0A, 0x00, 0xFF, 0x01, 0xB0, 0x0C}));
}

using IpCase = TextCase<Ipv4Address>;
class Ipv4Text : public ::testing::TestWithParam<IpCase> {};

TEST_P(Ipv4Text, ParsesOrRefusesAndPrintsBack) {
  const IpCase& c = GetParam();
  const std::optional<Ipv4Address> address = ParseIpv4(c.text);
  EXPECT_EQ(c.address, address);
  // Every accepted text is already in the printed form.
  if (address) {
    EXPECT_EQ(c.text, FormatIp(*address));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Forms, Ipv4Text,
    ::testing::Values(IpCase{"192.168.1.10", Ipv4Address{192, 168, 1, 10}},
                      IpCase{"0.255.0.255", Ipv4Address{0, 255, 0, 255}},
                      IpCase{"0.0.0.0", Ipv4Address{0, 0, 0, 0}},
                      IpCase{"255.255.255.255", Ipv4Address{255, 255, 255, 255}},
                      IpCase{"127.255.255.255", Ipv4Address{127, 255, 255, 255}},
                      IpCase{"192.168.1", std::nullopt}, IpCase{"255.255.255.256", std::nullopt},
                      IpCase{"1.2.3.4.", std::nullopt}, IpCase{".1.2.3", std::nullopt},
                      IpCase{"1..2.3", std::nullopt}, IpCase{"01.2.3.4", std::nullopt},
                      IpCase{"1.2.3.04", std::nullopt}, IpCase{"1.2.3.1000", std::nullopt},
                      IpCase{" 1.2.3.4", std::nullopt}, IpCase{"1.2.3.4 ", std::nullopt},
                      IpCase{"+1.2.3.4", std::nullopt}, IpCase{"1.2.3.-4", std::nullopt},
                      IpCase{"0x1.2.3.4", std::nullopt}, IpCase{"1.2.3.4:80", std::nullopt},
                      IpCase{"1.2.3.4\0"sv, std::nullopt}, IpCase{"a.b.c.d", std::nullopt},
                      IpCase{"", std::nullopt}));

TEST(Ipv4Text, PrintsFourBytesFromABuffer) {
  const uint8_t bytes[6] = {192, 168, 1, 10, 99, 99};
  EXPECT_EQ("192.168.1.10", FormatIp(bytes));
}

}  // namespace
}  // namespace linkprobe
