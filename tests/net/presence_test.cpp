// The presence tracker: rounds missed, online and offline, what counts as a change, shared
// addresses and aliases, and its bound. Time points are given, never read from a clock.
#include "net/presence.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace linkprobe::net {
namespace {

using std::chrono::seconds;
using TimePoint = Presence::Clock::time_point;

const TimePoint kT0{};

MacAddress Mac(int n) {
  return {0x02, 0x00, 0x00, 0x00, static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)};
}

DeviceEntry Entry(int n, std::string ip, std::string alias) {
  DeviceEntry e;
  e.device_mac = Mac(n);
  e.ip_text = std::move(ip);
  e.alias_text = std::move(alias);
  return e;
}

// One step of a presence history: a round starts (device 0), or device `n` answers.
struct Step {
  int device = 0;  // 0: RoundStarted
  std::string ip;
  std::string alias;
  int at_s = 0;
  // For an answer: what Heard returns. For a round: the devices that went offline.
  bool changed = false;
  std::vector<int> went_offline;
  // Device 1's record after the step.
  int missed_after = 0;
};

struct History {
  const char* name;
  std::vector<Step> steps;
};

const History kHistories[] = {
    {"repeat_within_round_is_no_change",
     {{1, "10.0.0.1", "door", 0, true, {}, 0},
      {1, "10.0.0.1", "door", 0, false, {}, 0},
      {0, "", "", 1, false, {}, 0},
      {1, "10.0.0.1", "door", 1, false, {}, 0}}},
    {"ip_and_alias_changes_count",
     {{1, "10.0.0.1", "door", 0, true, {}, 0},
      {1, "10.0.0.2", "door", 1, true, {}, 0},
      {1, "10.0.0.2", "gate", 2, true, {}, 0},
      {1, "10.0.0.2", "", 3, true, {}, 0}}},
    {"offline_after_three_silent_rounds_and_back",
     // The round right after the first answer is not missed: the answer came before it.
     {{1, "10.0.0.1", "door", 0, true, {}, 0},
      {0, "", "", 1, false, {}, 0},
      {0, "", "", 2, false, {}, 1},
      {0, "", "", 3, false, {}, 2},
      {0, "", "", 4, false, {1}, 3},
      {0, "", "", 5, false, {}, 4},
      {1, "10.0.0.1", "door", 6, true, {}, 0},
      {0, "", "", 7, false, {}, 0}}},
    {"an_answer_between_rounds_resets_the_count",
     {{1, "10.0.0.1", "door", 0, true, {}, 0},
      {0, "", "", 1, false, {}, 0},
      {0, "", "", 2, false, {}, 1},
      {0, "", "", 3, false, {}, 2},
      {1, "10.0.0.1", "door", 3, false, {}, 0},
      {0, "", "", 4, false, {}, 0},
      {0, "", "", 5, false, {}, 1}}},
    {"each_device_counts_its_own_rounds",
     {{1, "10.0.0.1", "a", 0, true, {}, 0},
      {2, "10.0.0.2", "b", 0, true, {}, 0},
      {0, "", "", 1, false, {}, 0},
      {1, "10.0.0.1", "a", 1, false, {}, 0},
      {0, "", "", 2, false, {}, 0},
      {1, "10.0.0.1", "a", 2, false, {}, 0},
      {0, "", "", 3, false, {}, 0},
      {1, "10.0.0.1", "a", 3, false, {}, 0},
      {0, "", "", 4, false, {2}, 0}}},
};

class PresenceHistoryTest : public ::testing::TestWithParam<History> {};

TEST_P(PresenceHistoryTest, StepByStep) {
  Presence presence;
  for (std::size_t i = 0; i < GetParam().steps.size(); ++i) {
    const Step& s = GetParam().steps[i];
    SCOPED_TRACE("step " + std::to_string(i));
    if (s.device == 0) {
      std::vector<MacAddress> expected;
      for (int n : s.went_offline) expected.push_back(Mac(n));
      EXPECT_EQ(expected, presence.RoundStarted());
    } else {
      EXPECT_EQ(s.changed, presence.Heard(Entry(s.device, s.ip, s.alias), kT0 + seconds(s.at_s)));
      const PresenceRecord* r = presence.Find(Mac(s.device));
      ASSERT_NE(nullptr, r);
      EXPECT_EQ(s.ip, r->ip_text);
      EXPECT_EQ(s.alias, r->alias_text);
      EXPECT_EQ(kT0 + seconds(s.at_s), r->last_seen);
    }
    const PresenceRecord* one = presence.Find(Mac(1));
    ASSERT_NE(nullptr, one);
    EXPECT_EQ(s.missed_after, one->rounds_missed);
    EXPECT_EQ(s.missed_after < kOfflineAfterRounds, one->online());
    EXPECT_EQ(kT0, one->first_seen);
  }
}

INSTANTIATE_TEST_SUITE_P(Histories, PresenceHistoryTest, ::testing::ValuesIn(kHistories),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PresenceTest, SharingIpAndAliasAmongOnlineDevicesOnly) {
  Presence p;
  p.Heard(Entry(1, "10.0.0.5", "door"), kT0);
  p.Heard(Entry(2, "10.0.0.5", ""), kT0);
  p.Heard(Entry(3, "10.0.0.6", "door"), kT0);
  p.Heard(Entry(4, "10.0.0.7", ""), kT0);
  EXPECT_EQ(std::vector<MacAddress>{Mac(2)}, p.SharingIp(Mac(1)));
  EXPECT_EQ(std::vector<MacAddress>{Mac(1)}, p.SharingIp(Mac(2)));
  EXPECT_TRUE(p.SharingIp(Mac(3)).empty());
  EXPECT_EQ(std::vector<MacAddress>{Mac(3)}, p.SharingAlias(Mac(1)));
  EXPECT_TRUE(p.SharingAlias(Mac(2)).empty()) << "an empty alias is shared with nobody";
  EXPECT_TRUE(p.SharingIp(Mac(9)).empty());

  // Device 2 falls silent; device 1 keeps answering: no longer a shared address either way.
  for (int round = 0; round < kOfflineAfterRounds + 1; ++round) {
    p.RoundStarted();
    p.Heard(Entry(1, "10.0.0.5", "door"), kT0 + seconds(round + 1));
    p.Heard(Entry(3, "10.0.0.6", "door"), kT0 + seconds(round + 1));
  }
  ASSERT_FALSE(p.Find(Mac(2))->online());
  EXPECT_TRUE(p.SharingIp(Mac(1)).empty());
  EXPECT_TRUE(p.SharingIp(Mac(2)).empty());
  EXPECT_EQ(std::vector<MacAddress>{Mac(3)}, p.SharingAlias(Mac(1)));
}

TEST(PresenceTest, BoundedTheNewcomerReplacesTheOfflineDeviceHeardLongestAgo) {
  Presence p(300);
  const int n = static_cast<int>(p.capacity());
  for (int i = 1; i <= n; ++i) ASSERT_TRUE(p.Heard(Entry(i, "10.0.0.1", ""), kT0 + seconds(i)));
  EXPECT_FALSE(p.Heard(Entry(n + 1, "10.0.0.2", ""), kT0 + seconds(n + 1)));
  EXPECT_EQ(1u, p.turned_away());
  EXPECT_EQ(nullptr, p.Find(Mac(n + 1)));

  // Everyone but devices 1 and 2 keeps answering; 1 and 2 go offline, 1 heard longer ago.
  for (int round = 0; round < kOfflineAfterRounds + 1; ++round) {
    p.RoundStarted();
    for (int i = 3; i <= n; ++i) p.Heard(Entry(i, "10.0.0.1", ""), kT0 + seconds(n + 2));
  }
  EXPECT_TRUE(p.Heard(Entry(n + 1, "10.0.0.2", ""), kT0 + seconds(n + 3)));
  EXPECT_EQ(p.capacity(), p.records().size());
  EXPECT_EQ(nullptr, p.Find(Mac(1)));
  ASSERT_NE(nullptr, p.Find(Mac(2)));
  const PresenceRecord* fresh = p.Find(Mac(n + 1));
  ASSERT_NE(nullptr, fresh);
  EXPECT_EQ(kT0 + seconds(n + 3), fresh->first_seen);
  EXPECT_EQ(0, fresh->rounds_missed);
  EXPECT_EQ(Mac(n + 1), p.records()[0].mac) << "the newcomer takes the replaced record's place";

  p.Clear();
  EXPECT_TRUE(p.records().empty());
  EXPECT_EQ(0u, p.turned_away());
}

TEST(PresenceTest, ForgetMovesTheLaterRecordsUpAndFindsThemStill) {
  Presence p;
  for (int i = 1; i <= 3; ++i)
    ASSERT_TRUE(p.Heard(Entry(i, "10.0.0." + std::to_string(i), ""), kT0));
  EXPECT_TRUE(p.Forget(Mac(2)));
  EXPECT_FALSE(p.Forget(Mac(2)));
  EXPECT_EQ(nullptr, p.Find(Mac(2)));
  ASSERT_NE(nullptr, p.Find(Mac(3)));
  EXPECT_EQ("10.0.0.3", p.Find(Mac(3))->ip_text);
  EXPECT_EQ(2u, p.records().size());
  // Heard again, device 3 updates its own record, not a new one.
  EXPECT_FALSE(p.Heard(Entry(3, "10.0.0.3", ""), kT0));
  EXPECT_EQ(2u, p.records().size());
}

}  // namespace
}  // namespace linkprobe::net
