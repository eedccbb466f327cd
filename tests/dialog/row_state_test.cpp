// The device list's row state (shared IP address, silent device) and its tooltip, from a real
// device table and presence fed with discovery replies; times are given, never read.
#include "dialog/row_state.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "protocol/address_text.h"
#include "tests/net/net_test_util.h"

namespace linkprobe::dialog {
namespace {

using std::chrono::seconds;
const net::Presence::Clock::time_point kT0{};

MacAddress Mac(int n) {
  return {0x02, 0x00, 0x00, 0x00, 0x00, static_cast<uint8_t>(n)};
}

class RowStateTest : public ::testing::Test {
 protected:
  // Device `n` answers discovery with `ip` at `at`.
  void Answer(int n, std::array<uint8_t, 4> ip, net::Presence::Clock::time_point at) {
    net::testing::Packet reply =
        net::testing::MakeDiscoveryReply(Mac(n), net::testing::kUnitA, ip, "dev");
    const int row = table_.UpdateDeviceTable(reply.data());
    ASSERT_GE(row, 0);
    presence_.Heard(table_.row(row), at);
  }
  int RowOf(int n) const { return table_.FindRow(Mac(n)); }

  net::DeviceTable table_;
  net::Presence presence_;
};

TEST_F(RowStateTest, SharedAddressesAndSilentDevicesWithTheirTooltips) {
  Answer(1, {10, 0, 0, 5}, kT0);
  Answer(2, {10, 0, 0, 5}, kT0);
  Answer(3, {10, 0, 0, 9}, kT0);
  Answer(4, {10, 0, 0, 5}, kT0);
  EXPECT_EQ(RowStateOf(table_, presence_, RowOf(1)).sharing_ip,
            (std::vector<MacAddress>{Mac(2), Mac(4)}));
  // The round their answers belonged to, then three rounds in which only devices 1 and 2
  // answer: 3 and 4 have missed three and fall silent.
  for (int round = 1; round <= 4; ++round) {
    presence_.RoundStarted();
    Answer(1, {10, 0, 0, 5}, kT0 + seconds(round));
    Answer(2, {10, 0, 0, 5}, kT0 + seconds(round));
  }
  const struct {
    int device;
    std::vector<int> sharing;  // devices named as sharing the address
    bool silent;
    std::string tooltip;
  } cases[] = {
      {1, {2}, false, "IP 地址 10.0.0.5 也被以下设备使用：" + FormatMac(Mac(2))},
      {2, {1}, false, "IP 地址 10.0.0.5 也被以下设备使用：" + FormatMac(Mac(1))},
      {3, {}, true, "最近 3 轮搜索没有回应\n最后一次回应：T"},
      // A silent device no longer claims its address: the others do not name it, nor it them.
      {4, {}, true, "最近 3 轮搜索没有回应\n最后一次回应：T"},
  };
  for (const auto& c : cases) {
    const int row = RowOf(c.device);
    ASSERT_GE(row, 0);
    const RowState state = RowStateOf(table_, presence_, row);
    std::vector<MacAddress> sharing;
    for (int n : c.sharing) sharing.push_back(Mac(n));
    EXPECT_EQ(state.sharing_ip, sharing) << "device " << c.device;
    EXPECT_EQ(state.shared_ip(), !c.sharing.empty()) << "device " << c.device;
    EXPECT_EQ(state.silent(), c.silent) << "device " << c.device;
    if (c.silent) {
      EXPECT_EQ(state.rounds_missed, 3);
      EXPECT_EQ(state.last_seen, kT0);
    }
    EXPECT_EQ(RowTooltip(state, table_.row(row).ip_text, "T", SourceText), c.tooltip)
        << "device " << c.device;
  }

  // A silent device that answers again is neither grey nor explained any more.
  Answer(3, {10, 0, 0, 9}, kT0 + seconds(5));
  const RowState back = RowStateOf(table_, presence_, RowOf(3));
  EXPECT_FALSE(back.silent());
  EXPECT_EQ(RowTooltip(back, "10.0.0.9", "T", SourceText), "");
}

// The tooltip in the view's language: each line is looked up before its arguments go in.
// Compared by content: each translation unit may hold its own copy of a text's literal.
std::string Upper(const char* source) {
  if (std::string_view(source) == kTextNotHeard) return "missed %1 rounds";
  if (std::string_view(source) == kTextLastSeen) return "last seen %1";
  return "?";
}

TEST_F(RowStateTest, TooltipLinesAreLookedUp) {
  RowState state;
  state.rounds_missed = 5;
  state.last_seen = kT0;
  EXPECT_EQ(RowTooltip(state, "10.0.0.1", "12:00:01", Upper),
            "missed 5 rounds\nlast seen 12:00:01");
}

TEST(WithArgumentsTest, ReplacesNumberedMarkersInOnePass) {
  const struct {
    const char* text;
    std::vector<std::string> arguments;
    const char* expected;
  } cases[] = {
      {"%1 and %2", {"a", "b"}, "a and b"},
      {"%2 before %1", {"a", "b"}, "b before a"},
      {"%1", {"%2"}, "%2"},  // an argument is not read again
      {"%1 %2", {"x"}, "x %2"},
      {"100%", {"x"}, "100%"},
      {"%0 %%1", {"x"}, "%0 %x"},
      {"", {"x"}, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WithArguments(c.text, c.arguments), c.expected) << c.text;
  }
}

}  // namespace
}  // namespace linkprobe::dialog
