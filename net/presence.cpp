// The presence of devices on the segment, from discovery answers and rounds.
#include "net/presence.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace linkprobe::net {

std::vector<MacAddress> Presence::RoundStarted() {
  std::vector<MacAddress> gone;
  for (std::size_t i = 0; i < records_.size(); ++i) {
    if (std::exchange(slots_[i].heard_this_round, false)) continue;
    PresenceRecord& r = records_[i];
    if (r.rounds_missed == std::numeric_limits<int>::max()) continue;
    ++r.rounds_missed;
    if (r.rounds_missed == kOfflineAfterRounds) gone.push_back(r.mac);
  }
  if (!gone.empty()) groups_stale_ = true;
  return gone;
}

std::size_t Presence::Index(const MacAddress& mac) const {
  const auto it = index_.find(MacKey(mac));
  return it == index_.end() ? records_.size() : it->second;
}

void Presence::Reindex() {
  index_.clear();
  for (std::size_t i = 0; i < records_.size(); ++i) index_[MacKey(records_[i].mac)] = i;
}

bool Presence::Heard(const DeviceEntry& entry, Clock::time_point now) {
  auto it = records_.begin() + static_cast<std::ptrdiff_t>(Index(entry.device_mac));
  if (it == records_.end()) {
    if (records_.size() < capacity_) {
      records_.emplace_back();
      slots_.emplace_back();
      it = records_.end() - 1;
    } else {
      // The offline record heard longest ago makes room.
      const PresenceRecord* oldest = OldestOffline([](const MacAddress&) { return true; });
      if (oldest == nullptr) {
        ++turned_away_;
        return false;
      }
      it = records_.begin() + (oldest - records_.data());
      index_.erase(MacKey(it->mac));
      *it = PresenceRecord{};
    }
    index_[MacKey(entry.device_mac)] = static_cast<std::size_t>(it - records_.begin());
    it->mac = entry.device_mac;
    it->ip_text = entry.ip_text;
    it->alias_text = entry.alias_text;
    it->first_seen = now;
    it->last_seen = now;
    slots_[static_cast<std::size_t>(it - records_.begin())].heard_this_round = true;
    groups_stale_ = true;
    return true;
  }

  PresenceRecord& r = *it;
  bool changed = !r.online();
  r.rounds_missed = 0;
  slots_[static_cast<std::size_t>(it - records_.begin())].heard_this_round = true;
  if (now > r.last_seen) r.last_seen = now;
  if (r.ip_text != entry.ip_text) {
    r.ip_text = entry.ip_text;
    changed = true;
  }
  if (r.alias_text != entry.alias_text) {
    r.alias_text = entry.alias_text;
    changed = true;
  }
  if (changed) groups_stale_ = true;
  return changed;
}

const PresenceRecord* Presence::Find(const MacAddress& mac) const {
  const std::size_t i = Index(mac);
  return i < records_.size() ? &records_[i] : nullptr;
}

void Presence::Regroup() const {
  by_ip_.clear();
  by_alias_.clear();
  for (std::size_t i = 0; i < records_.size(); ++i) {
    const PresenceRecord& r = records_[i];
    if (!r.online()) continue;
    if (!r.ip_text.empty()) by_ip_[r.ip_text].push_back(i);
    if (!r.alias_text.empty()) by_alias_[r.alias_text].push_back(i);
  }
  groups_stale_ = false;
}

std::vector<MacAddress> Presence::Sharing(const MacAddress& mac, const Groups& groups,
                                          const std::string PresenceRecord::*field) const {
  std::vector<MacAddress> out;
  const PresenceRecord* self = Find(mac);
  if (self == nullptr || !self->online()) return out;
  const auto group = groups.find(self->*field);
  if (group == groups.end()) return out;
  for (std::size_t i : group->second) {
    if (records_[i].mac != mac) out.push_back(records_[i].mac);
  }
  return out;
}

std::vector<MacAddress> Presence::SharingIp(const MacAddress& mac) const {
  if (groups_stale_) Regroup();
  return Sharing(mac, by_ip_, &PresenceRecord::ip_text);
}

std::vector<MacAddress> Presence::SharingAlias(const MacAddress& mac) const {
  if (groups_stale_) Regroup();
  return Sharing(mac, by_alias_, &PresenceRecord::alias_text);
}

bool Presence::Forget(const MacAddress& mac) {
  const std::size_t i = Index(mac);
  if (i == records_.size()) return false;
  records_.erase(records_.begin() + static_cast<std::ptrdiff_t>(i));
  slots_.erase(slots_.begin() + static_cast<std::ptrdiff_t>(i));
  Reindex();  // the records after it moved up
  groups_stale_ = true;
  return true;
}

void Presence::Clear() {
  records_.clear();
  slots_.clear();
  index_.clear();
  groups_stale_ = true;
  turned_away_ = 0;
}

}  // namespace linkprobe::net
