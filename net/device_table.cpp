// The device table: one row per MAC address, list texts written only when they change.
#include "net/device_table.h"

#include <algorithm>
#include <cstring>

#include "protocol/address_text.h"
#include "protocol/codepage.h"

namespace linkprobe::net {
namespace {

constexpr std::size_t kOffInfoWords = OFF_PAYLOAD;      // bytes 32..43
constexpr std::size_t kOffDeviceIp = OFF_PAYLOAD + 12;  // bytes 44..47
constexpr std::size_t kOffAlias = OFF_PAYLOAD + 16;     // bytes 48..285
constexpr std::size_t kOffUnread = PACKET_SIZE - 2;     // bytes 286, 287

}  // namespace

int DeviceTable::UpdateDeviceTable(uint8_t* reply, const SourceAddress& from) {
  // The alias ends at byte 285 at the latest.
  reply[kOffUnread] = 0;
  reply[kOffUnread + 1] = 0;

  const MacAddress mac = PacketMac(reply);
  int i = FindRow(mac);

  if (i < 0) {
    if (device_count_ >= capacity_) {
      const int reuse = observer_ != nullptr ? observer_->RowToReplace() : -1;
      if (reuse < 0 || reuse >= device_count_) {
        ++turned_away_;
        return -1;
      }
      i = reuse;
      index_.erase(MacKey(rows_[static_cast<std::size_t>(i)].device_mac));
    } else {
      i = device_count_++;
      if (rows_.size() < static_cast<std::size_t>(device_count_)) rows_.emplace_back();
      if (observer_ != nullptr) observer_->RowAdded(i);
    }
    index_[MacKey(mac)] = i;
    DeviceEntry& fresh = rows_[static_cast<std::size_t>(i)];
    fresh.ip_text.clear();
    fresh.alias_text.clear();
    fresh.source = from;
    fresh.other_sources.clear();
    if (observer_ != nullptr) observer_->ColumnChanged(i, COLUMN_MAC, FormatMac(mac));
  }

  DeviceEntry& row = rows_[static_cast<std::size_t>(i)];
  row.last_source = from;
  if (!row.source.known()) {
    row.source = from;
  } else if (from.known() && from != row.source &&
             std::find(row.other_sources.begin(), row.other_sources.end(), from) ==
                 row.other_sources.end() &&
             row.other_sources.size() < OTHER_SOURCES_LIMIT) {
    row.other_sources.push_back(from);
  }
  row.device_mac = mac;
  row.unit_id = PacketUnitId(reply);
  std::memcpy(row.info_words, reply + kOffInfoWords, sizeof row.info_words);

  std::string ip = FormatIp(reply + kOffDeviceIp);
  if (ip != row.ip_text) {
    row.ip_text = std::move(ip);
    if (observer_ != nullptr) observer_->ColumnChanged(i, COLUMN_IP, row.ip_text);
  }

  const std::string_view alias = TextField(reply + kOffAlias, DISCOVERY_ALIAS_MAX_BYTES);
  if (alias != row.alias_text) {
    row.alias_text.assign(alias);
    // The one place where the device's bytes become text for a view.
    if (observer_ != nullptr) observer_->ColumnChanged(i, COLUMN_ALIAS, FromDeviceBytes(alias));
  }
  if (observer_ != nullptr) observer_->RowHeard(i);
  return i;
}

int DeviceTable::FindRow(const MacAddress& mac) const {
  const auto it = index_.find(MacKey(mac));
  return it == index_.end() ? -1 : it->second;
}

void DeviceTable::SetCapacity(int capacity) {
  capacity_ = std::max(capacity, 1);
  if (device_count_ > capacity_) Refresh();
}

void DeviceTable::Refresh() {
  device_count_ = 0;
  index_.clear();
  turned_away_ = 0;
  if (observer_ != nullptr) observer_->AllRemoved();
}

}  // namespace linkprobe::net
