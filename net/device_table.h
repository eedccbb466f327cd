// The table of discovered devices (rows keyed by MAC, at most its capacity: the dialog's 256
// by default) and the observer through which a list view follows it. Window thread only.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "net/source_address.h"
#include "protocol/packet.h"

namespace linkprobe::net {

// The dialog's list: 256 rows. Other front ends may give the table a larger capacity.
inline constexpr int DEVICE_TABLE_SIZE = 256;
// At most this many addresses other than the first are kept for one MAC.
inline constexpr std::size_t OTHER_SOURCES_LIMIT = 8;

struct DeviceEntry {
  uint32_t info_words[3] = {0, 0, 0};
  MacAddress device_mac{};
  UnitId unit_id{};
  std::string alias_text;  // device code page bytes, as received
  std::string ip_text;     // dotted decimal, as FormatIp prints it
  // The address the first discovery answer for this MAC came from, and every other address
  // that answered for it since (a MAC conflict: two hosts claim one device, or one forges it).
  SourceAddress source{};
  std::vector<SourceAddress> other_sources;
  SourceAddress last_source{};  // where the latest answer came from
  bool conflict() const { return !other_sources.empty(); }
};

// Column numbers of the list view.
inline constexpr int COLUMN_ALIAS = 0;
inline constexpr int COLUMN_IP = 1;
inline constexpr int COLUMN_MAC = 2;

class DeviceTableObserver {
 public:
  virtual ~DeviceTableObserver() = default;
  // A new item at `row` (always the current end) with empty texts.
  virtual void RowAdded(int row) = 0;
  // Column text of an item changed; `utf8_text` is already decoded from the device code page.
  virtual void ColumnChanged(int row, int column, const std::string& utf8_text) = 0;
  virtual void AllRemoved() = 0;
  // Every discovery answer taken into `row`, after the column changes it caused: a device
  // that answers again without a change is heard too (presence follows it).
  virtual void RowHeard(int /*row*/) {}
  // The table is full and a device not listed answered: the row it may take over (the
  // row's old device is forgotten and its texts are written anew), or -1 to turn it away.
  virtual int RowToReplace() { return -1; }
};

// A MAC address as one number, for hashing.
inline uint64_t MacKey(const MacAddress& mac) {
  uint64_t key = 0;
  for (uint8_t b : mac) key = key << 8 | b;
  return key;
}

class DeviceTable {
 public:
  explicit DeviceTable(int capacity = DEVICE_TABLE_SIZE) : capacity_(capacity) {}

  // At most `capacity` rows (at least 1). Rows are kept as devices answer, so a large
  // capacity costs nothing until it is used. Shrinking below the rows held empties the table.
  void SetCapacity(int capacity);
  int capacity() const { return capacity_; }

  void SetObserver(DeviceTableObserver* observer) { observer_ = observer; }

  // Takes one discovery reply (0x84) into the table; zeroes bytes 286 and 287 of `reply`.
  // Returns the row that holds the device, or -1 when the table is full. `from` is the
  // sender's address where it is known.
  int UpdateDeviceTable(uint8_t* reply, const SourceAddress& from = {});

  // Empties the table and the list; row texts stay as they were but are no longer in use.
  void Refresh();

  int device_count() const { return device_count_; }
  // Discovery replies from devices not listed that a full table turned away since it was
  // last emptied: a front end says so, since such a device can be neither shown nor chosen.
  uint64_t turned_away() const { return turned_away_; }
  const DeviceEntry& row(int index) const { return rows_[static_cast<std::size_t>(index)]; }
  // The row of `mac`, or -1.
  int FindRow(const MacAddress& mac) const;

 private:
  int capacity_;
  std::vector<DeviceEntry> rows_;            // rows past device_count_ are kept for reuse
  std::unordered_map<uint64_t, int> index_;  // MAC to row, for the rows in use
  int device_count_ = 0;
  uint64_t turned_away_ = 0;
  DeviceTableObserver* observer_ = nullptr;
};

}  // namespace linkprobe::net
