// The device table and what its observer sees.
#include "net/device_table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net_test_util.h"

namespace linkprobe::net::testing {
namespace {

struct Event {
  std::string kind;  // "add", "col", "clear"
  int row = -1;
  int column = -1;
  std::string text;
  bool operator==(const Event&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Event& e) {
  return os << e.kind << "(" << e.row << "," << e.column << ",\"" << e.text << "\")";
}

class RecordingObserver final : public DeviceTableObserver {
 public:
  void RowAdded(int row) override { events.push_back({"add", row, -1, ""}); }
  void ColumnChanged(int row, int column, const std::string& utf8_text) override {
    events.push_back({"col", row, column, utf8_text});
  }
  void AllRemoved() override { events.push_back({"clear", -1, -1, ""}); }
  std::vector<Event> Take() { return std::exchange(events, {}); }
  std::vector<Event> events;
};

class DeviceTableTest : public ::testing::Test {
 protected:
  void SetUp() override { table_.SetObserver(&observer_); }
  int Update(Packet reply) { return table_.UpdateDeviceTable(reply.data()); }

  DeviceTable table_;
  RecordingObserver observer_;
};

MacAddress NthMac(int n) {
  return {0x02, 0x00, 0x00, 0x00, static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)};
}

TEST_F(DeviceTableTest, NewDeviceFillsRowAndAllThreeColumns) {
  Packet reply = MakeDiscoveryReply(kMacA, kUnitA, {192, 168, 1, 10}, "door", 40);
  EXPECT_EQ(0, table_.UpdateDeviceTable(reply.data()));
  EXPECT_EQ(1, table_.device_count());
  EXPECT_EQ((std::vector<Event>{{"add", 0, -1, ""},
                                {"col", 0, COLUMN_MAC, "00:1A:2B:3C:4D:5E"},
                                {"col", 0, COLUMN_IP, "192.168.1.10"},
                                {"col", 0, COLUMN_ALIAS, "door"}}),
            observer_.Take());
  const DeviceEntry& row = table_.row(0);
  EXPECT_EQ(kMacA, row.device_mac);
  EXPECT_EQ(kUnitA, row.unit_id);
  EXPECT_EQ("door", row.alias_text);
  EXPECT_EQ("192.168.1.10", row.ip_text);
  uint32_t expected_words[3];
  std::memcpy(expected_words, reply.data() + 32, 12);
  EXPECT_EQ(0, std::memcmp(expected_words, row.info_words, 12));
}

TEST_F(DeviceTableTest, KnownDeviceRewritesOnlyWhatChanged) {
  Update(MakeDiscoveryReply(kMacA, kUnitA, {10, 0, 0, 1}, "door"));
  Update(MakeDiscoveryReply(kMacB, kUnitB, {10, 0, 0, 2}, "gate"));
  observer_.Take();

  EXPECT_EQ(0, Update(MakeDiscoveryReply(kMacA, kUnitA, {10, 0, 0, 1}, "door")));
  EXPECT_TRUE(observer_.Take().empty()) << "an unchanged answer touches no column";

  EXPECT_EQ(0, Update(MakeDiscoveryReply(kMacA, kUnitA, {10, 0, 0, 9}, "door")));
  EXPECT_EQ((std::vector<Event>{{"col", 0, COLUMN_IP, "10.0.0.9"}}), observer_.Take());

  EXPECT_EQ(0, Update(MakeDiscoveryReply(kMacA, kUnitA, {10, 0, 0, 9}, "front door")));
  EXPECT_EQ((std::vector<Event>{{"col", 0, COLUMN_ALIAS, "front door"}}), observer_.Take());

  // Same MAC, new unit id (or another device claiming the MAC): the row follows the latest.
  EXPECT_EQ(0, Update(MakeDiscoveryReply(kMacA, kUnitB, {10, 0, 0, 9}, "front door")));
  EXPECT_TRUE(observer_.Take().empty());
  EXPECT_EQ(kUnitB, table_.row(0).unit_id);
  EXPECT_EQ(2, table_.device_count());

  EXPECT_EQ(0, Update(MakeDiscoveryReply(kMacA, kUnitB, {10, 0, 0, 9}, "")));
  EXPECT_EQ((std::vector<Event>{{"col", 0, COLUMN_ALIAS, ""}}), observer_.Take());
  EXPECT_EQ("", table_.row(0).alias_text);
}

TEST_F(DeviceTableTest, EmptyAliasOnNewRowLeavesColumnUntouched) {
  EXPECT_EQ(0, Update(MakeDiscoveryReply(kMacA, kUnitA, {1, 2, 3, 4}, "")));
  EXPECT_EQ((std::vector<Event>{{"add", 0, -1, ""},
                                {"col", 0, COLUMN_MAC, "00:1A:2B:3C:4D:5E"},
                                {"col", 0, COLUMN_IP, "1.2.3.4"}}),
            observer_.Take());
}

TEST_F(DeviceTableTest, AliasWithoutNulStopsAt238BytesAndLastTwoBytesAreZeroed) {
  Packet reply = MakeDiscoveryReply(kMacA, kUnitA, {1, 2, 3, 4}, std::string(240, 'x'));
  ASSERT_EQ('x', reply[287]);
  EXPECT_EQ(0, table_.UpdateDeviceTable(reply.data()));
  EXPECT_EQ(std::string(238, 'x'), table_.row(0).alias_text);
  EXPECT_EQ(0, reply[286]);
  EXPECT_EQ(0, reply[287]);
  EXPECT_EQ(std::string(238, 'x'), observer_.Take().back().text);
}

TEST_F(DeviceTableTest, AliasIsDecodedForTheViewAndKeptAsDeviceBytes) {
  const std::string gbk = "\xB2\xE2\xCA\xD4";  // 测试 in GBK
  Update(MakeDiscoveryReply(kMacA, kUnitA, {1, 2, 3, 4}, gbk));
  EXPECT_EQ(gbk, table_.row(0).alias_text);
  EXPECT_EQ((Event{"col", 0, COLUMN_ALIAS, "测试"}), observer_.Take().back());
}

TEST_F(DeviceTableTest, FullTableIgnoresNewDevicesButUpdatesKnownOnes) {
  for (int n = 0; n < DEVICE_TABLE_SIZE; ++n) {
    ASSERT_EQ(n, Update(MakeDiscoveryReply(NthMac(n), kUnitA, {10, 0, 0, 1}, "d")));
  }
  observer_.Take();
  const DeviceEntry last_before = table_.row(DEVICE_TABLE_SIZE - 1);

  EXPECT_EQ(-1, Update(MakeDiscoveryReply(NthMac(DEVICE_TABLE_SIZE), kUnitB, {10, 0, 0, 2}, "x")));
  EXPECT_EQ(DEVICE_TABLE_SIZE, table_.device_count());
  EXPECT_TRUE(observer_.Take().empty());
  EXPECT_EQ(last_before.device_mac, table_.row(DEVICE_TABLE_SIZE - 1).device_mac);
  EXPECT_EQ(last_before.unit_id, table_.row(DEVICE_TABLE_SIZE - 1).unit_id);

  EXPECT_EQ(200, Update(MakeDiscoveryReply(NthMac(200), kUnitB, {10, 0, 0, 3}, "d")));
  EXPECT_EQ((std::vector<Event>{{"col", 200, COLUMN_IP, "10.0.0.3"}}), observer_.Take());
  EXPECT_EQ(kUnitB, table_.row(200).unit_id);
}

TEST_F(DeviceTableTest, TurnedAwayCountsUnlistedDevicesWhileFullUntilRefresh) {
  for (int n = 0; n < DEVICE_TABLE_SIZE; ++n) {
    ASSERT_EQ(n, Update(MakeDiscoveryReply(NthMac(n), kUnitA, {10, 0, 0, 1}, "d")));
  }
  EXPECT_EQ(0u, table_.turned_away());  // full, but nobody was turned away yet
  EXPECT_EQ(7, Update(MakeDiscoveryReply(NthMac(7), kUnitA, {10, 0, 0, 1}, "d")));
  EXPECT_EQ(0u, table_.turned_away());  // a listed device still answers
  EXPECT_EQ(-1, Update(MakeDiscoveryReply(NthMac(DEVICE_TABLE_SIZE), kUnitB, {10, 0, 0, 2}, "x")));
  EXPECT_EQ(-1, Update(MakeDiscoveryReply(NthMac(DEVICE_TABLE_SIZE), kUnitB, {10, 0, 0, 2}, "x")));
  EXPECT_EQ(2u, table_.turned_away());
  table_.Refresh();
  EXPECT_EQ(0u, table_.turned_away());
}

TEST_F(DeviceTableTest, RefreshEmptiesAndRenumbersFromZero) {
  Update(MakeDiscoveryReply(kMacA, kUnitA, {10, 0, 0, 1}, "a"));
  Update(MakeDiscoveryReply(kMacB, kUnitB, {10, 0, 0, 2}, "b"));
  observer_.Take();

  table_.Refresh();
  EXPECT_EQ(0, table_.device_count());
  EXPECT_EQ((std::vector<Event>{{"clear", -1, -1, ""}}), observer_.Take());

  // The former row 1 answers first and becomes row 0, with every column written anew.
  EXPECT_EQ(0, Update(MakeDiscoveryReply(kMacB, kUnitB, {10, 0, 0, 2}, "b")));
  EXPECT_EQ((std::vector<Event>{{"add", 0, -1, ""},
                                {"col", 0, COLUMN_MAC, "02:00:00:00:00:0B"},
                                {"col", 0, COLUMN_IP, "10.0.0.2"},
                                {"col", 0, COLUMN_ALIAS, "b"}}),
            observer_.Take());
  EXPECT_EQ(1, Update(MakeDiscoveryReply(kMacA, kUnitA, {10, 0, 0, 1}, "a")));
  EXPECT_EQ(2, table_.device_count());
}

// An observer that follows presence hears every answer taken in, changed or not, after its
// column changes; a full table's turned-away answer is heard by nobody.
TEST(DeviceTableHeardTest, EveryAnswerTakenInIsHeardAfterItsChanges) {
  class HeardObserver final : public DeviceTableObserver {
   public:
    void RowAdded(int row) override { log.push_back("add" + std::to_string(row)); }
    void ColumnChanged(int row, int column, const std::string&) override {
      log.push_back("col" + std::to_string(row) + "." + std::to_string(column));
    }
    void AllRemoved() override { log.push_back("clear"); }
    void RowHeard(int row) override { log.push_back("heard" + std::to_string(row)); }
    std::vector<std::string> log;
  } observer;
  DeviceTable table;
  table.SetObserver(&observer);
  auto update = [&](const MacAddress& mac, const char* alias) {
    Packet reply = MakeDiscoveryReply(mac, kUnitA, {10, 0, 0, 1}, alias);
    return table.UpdateDeviceTable(reply.data());
  };
  update(kMacA, "a");
  update(kMacA, "a");
  update(kMacA, "b");
  EXPECT_EQ((std::vector<std::string>{"add0", "col0.2", "col0.1", "col0.0", "heard0", "heard0",
                                      "col0.0", "heard0"}),
            observer.log);
  for (int n = 1; n < DEVICE_TABLE_SIZE; ++n) update(NthMac(n), "d");
  observer.log.clear();
  EXPECT_EQ(-1, update(NthMac(DEVICE_TABLE_SIZE), "x"));
  EXPECT_TRUE(observer.log.empty());
}

// Each row keeps the address its first answer came from; another address answering for the
// same MAC is a conflict, kept once however often it answers and bounded in number.
TEST(DeviceTableSourceTest, ASecondAddressForOneMacIsAConflict) {
  DeviceTable table;
  const SourceAddress device{{127, 0, 0, 1}, 50000};
  const SourceAddress forger{{127, 0, 0, 2}, 50000};
  auto update = [&](const MacAddress& mac, const SourceAddress& from) {
    Packet reply = MakeDiscoveryReply(mac, kUnitA, {10, 0, 0, 1}, "a");
    return table.UpdateDeviceTable(reply.data(), from);
  };
  ASSERT_EQ(0, update(kMacA, device));
  ASSERT_EQ(0, update(kMacA, device));
  EXPECT_EQ(device, table.row(0).source);
  EXPECT_FALSE(table.row(0).conflict());

  ASSERT_EQ(0, update(kMacA, forger));
  ASSERT_EQ(0, update(kMacA, forger));
  ASSERT_EQ(1, update(kMacB, forger));  // another MAC from that address is no conflict
  EXPECT_EQ(device, table.row(0).source) << "the first address stays the device's";
  EXPECT_EQ((std::vector<SourceAddress>{forger}), table.row(0).other_sources);
  EXPECT_FALSE(table.row(1).conflict());

  for (uint16_t port = 1; port <= 3 * OTHER_SOURCES_LIMIT; ++port) {
    update(kMacA, SourceAddress{{127, 0, 0, 3}, port});
  }
  EXPECT_EQ(OTHER_SOURCES_LIMIT, table.row(0).other_sources.size());
}

// A full table asks its observer for a row to give a newcomer; the default answer (the
// dialog's) turns the newcomer away as before.
TEST(DeviceTableSourceTest, AFullTableGivesTheRowItsObserverNamesToANewcomer) {
  class Replacing final : public DeviceTableObserver {
   public:
    void RowAdded(int) override {}
    void ColumnChanged(int row, int column, const std::string& text) override {
      if (column == COLUMN_MAC) macs.push_back(std::to_string(row) + "=" + text);
    }
    void AllRemoved() override {}
    int RowToReplace() override { return replace; }
    int replace = -1;
    std::vector<std::string> macs;
  } observer;
  DeviceTable table;
  table.SetObserver(&observer);
  const SourceAddress a{{127, 0, 0, 1}, 1}, b{{127, 0, 0, 1}, 2};
  auto update = [&](const MacAddress& mac, const SourceAddress& from) {
    Packet reply = MakeDiscoveryReply(mac, kUnitA, {10, 0, 0, 1}, "d");
    return table.UpdateDeviceTable(reply.data(), from);
  };
  for (int n = 0; n < DEVICE_TABLE_SIZE; ++n) update(NthMac(n), a);
  update(NthMac(7), b);  // row 7 has a conflict that the newcomer must not inherit
  ASSERT_TRUE(table.row(7).conflict());
  observer.macs.clear();

  EXPECT_EQ(-1, update(kMacA, b));
  EXPECT_EQ(1u, table.turned_away());
  observer.replace = 7;
  EXPECT_EQ(7, update(kMacA, b));
  EXPECT_EQ(DEVICE_TABLE_SIZE, table.device_count());
  EXPECT_EQ(kMacA, table.row(7).device_mac);
  EXPECT_EQ(b, table.row(7).source);
  EXPECT_FALSE(table.row(7).conflict());
  EXPECT_EQ((std::vector<std::string>{"7=00:1A:2B:3C:4D:5E"}), observer.macs);
  // The device that had row 7 is forgotten: answering again, it is a newcomer.
  EXPECT_EQ(7, table.FindRow(kMacA));
  EXPECT_EQ(-1, table.FindRow(NthMac(7)));
  observer.replace = DEVICE_TABLE_SIZE;  // out of range: turned away
  EXPECT_EQ(-1, update(MacAddress{0x02, 0x77, 0, 0, 0, 1}, b));
  EXPECT_EQ(2u, table.turned_away());
}

// A table sized for a large segment: rows are kept as devices answer, up to the capacity;
// past it, newcomers are counted as turned away and listed devices still update.
TEST(DeviceTableCapacityTest, HoldsAsManyAsItsCapacityAndTurnsTheRestAway) {
  constexpr int kCapacity = 70000;
  DeviceTable table(kCapacity);
  EXPECT_EQ(kCapacity, table.capacity());
  auto mac = [](int n) {
    return MacAddress{0x02,
                      0x01,
                      static_cast<uint8_t>(n >> 16),
                      static_cast<uint8_t>(n >> 8),
                      static_cast<uint8_t>(n),
                      0x00};
  };
  auto update = [&](int n, uint8_t last_octet) {
    Packet reply = MakeDiscoveryReply(mac(n), kUnitA, {10, 1, 0, last_octet}, "");
    return table.UpdateDeviceTable(reply.data());
  };
  for (int n = 0; n < kCapacity; ++n) ASSERT_EQ(n, update(n, 1));
  EXPECT_EQ(-1, update(kCapacity, 1));
  EXPECT_EQ(1u, table.turned_away());
  EXPECT_EQ(kCapacity - 1, update(kCapacity - 1, 9));  // listed: found, updated
  EXPECT_EQ("10.1.0.9", table.row(kCapacity - 1).ip_text);
  EXPECT_EQ(12345, table.FindRow(mac(12345)));

  // Shrinking below the rows held empties the table; the bound then holds at the new size.
  table.SetCapacity(2);
  EXPECT_EQ(0, table.device_count());
  EXPECT_EQ(-1, table.FindRow(mac(0)));
  EXPECT_EQ(0, update(5, 1));
  EXPECT_EQ(1, update(6, 1));
  EXPECT_EQ(-1, update(7, 1));
}

TEST(DeviceTableNoObserverTest, WorksWithoutAView) {
  DeviceTable table;
  Packet reply = MakeDiscoveryReply(kMacA, kUnitA, {10, 0, 0, 1}, "a");
  EXPECT_EQ(0, table.UpdateDeviceTable(reply.data()));
  table.Refresh();
  EXPECT_EQ(0, table.device_count());
}

}  // namespace
}  // namespace linkprobe::net::testing
