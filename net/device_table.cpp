// The device table: one row per MAC address, list texts written only when they change.
#include "net/device_table.h"

#include <cstdio>
#include <cstring>

#include "protocol/codepage.h"

namespace linkprobe::net {
namespace {

constexpr std::size_t kOffInfoWords = OFF_PAYLOAD;      // bytes 32..43
constexpr std::size_t kOffDeviceIp = OFF_PAYLOAD + 12;  // bytes 44..47
constexpr std::size_t kOffAlias = OFF_PAYLOAD + 16;     // bytes 48..285
constexpr std::size_t kOffUnread = PACKET_SIZE - 2;     // bytes 286, 287

}  // namespace

std::string FormatMac(const MacAddress& mac) {
  char text[18];
  std::snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", mac[0], mac[1], mac[2], mac[3],
                mac[4], mac[5]);
  return text;
}

std::string FormatIp(const uint8_t* four_bytes) {
  char text[16];
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", four_bytes[0], four_bytes[1], four_bytes[2],
                four_bytes[3]);
  return text;
}

int DeviceTable::UpdateDeviceTable(uint8_t* reply) {
  // The alias ends at byte 285 at the latest.
  reply[kOffUnread] = 0;
  reply[kOffUnread + 1] = 0;

  const MacAddress mac = PacketMac(reply);
  int i = 0;
  while (i < device_count_ && rows_[static_cast<std::size_t>(i)].device_mac != mac) ++i;

  if (i == device_count_) {
    if (device_count_ >= DEVICE_TABLE_SIZE) {
      ++turned_away_;
      return -1;
    }
    ++device_count_;
    DeviceEntry& fresh = rows_[static_cast<std::size_t>(i)];
    fresh.ip_text.clear();
    fresh.alias_text.clear();
    if (observer_ != nullptr) {
      observer_->RowAdded(i);
      observer_->ColumnChanged(i, COLUMN_MAC, FormatMac(mac));
    }
  }

  DeviceEntry& row = rows_[static_cast<std::size_t>(i)];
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
  return i;
}

void DeviceTable::Refresh() {
  device_count_ = 0;
  turned_away_ = 0;
  if (observer_ != nullptr) observer_->AllRemoved();
}

}  // namespace linkprobe::net
