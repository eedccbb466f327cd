// Which devices are on the segment now: for each MAC heard in discovery, when it was first
// and last heard, whether it still answers, and which other devices share its IP address or
// its alias. A front end feeds it every discovery answer and every discovery round; it holds
// no clock of its own, so the times it keeps are the ones it is given. Window thread only.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "net/device_table.h"
#include "protocol/packet.h"

namespace linkprobe::net {

// A device that missed this many discovery rounds in a row counts as offline.
inline constexpr int kOfflineAfterRounds = 3;

struct PresenceRecord {
  MacAddress mac{};
  std::string ip_text;     // as DeviceEntry
  std::string alias_text;  // device code page bytes, as received
  std::chrono::steady_clock::time_point first_seen{}, last_seen{};
  int rounds_missed = 0;  // discovery rounds in a row without an answer
  bool online() const { return rounds_missed < kOfflineAfterRounds; }
};

class Presence {
 public:
  using Clock = std::chrono::steady_clock;
  // At most this many records by default: as many as the dialog's device table lists.
  static constexpr std::size_t kCapacity = DEVICE_TABLE_SIZE;

  explicit Presence(std::size_t capacity = kCapacity) : capacity_(capacity) {}
  std::size_t capacity() const { return capacity_; }

  // A discovery request went out. Every device not heard since the previous call (or, for
  // the first call, since it was first heard) misses a round; one heard in between has its
  // count set back to zero by Heard already. Returns the devices that went offline with this
  // round (those whose count reached kOfflineAfterRounds just now), in record order.
  std::vector<MacAddress> RoundStarted();

  // A discovery answer from `entry` (as the device table holds it), heard at `now`. Returns
  // true when something shown changed: a new device, its IP or alias changed, or it was
  // offline and answers again; a repeated answer that brings nothing new returns false. When
  // capacity() records are held, a new device takes the place of the offline record heard longest
  // ago; with none offline it is turned away (false, counted in turned_away()).
  bool Heard(const DeviceEntry& entry, Clock::time_point now);

  // The offline record heard longest ago among those whose MAC `eligible` accepts, or null.
  // Valid until the next Heard or Clear.
  template <typename Eligible>
  const PresenceRecord* OldestOffline(Eligible eligible) const {
    const PresenceRecord* oldest = nullptr;
    for (const PresenceRecord& r : records_) {
      if (r.online() || !eligible(r.mac)) continue;
      if (oldest == nullptr || r.last_seen < oldest->last_seen) oldest = &r;
    }
    return oldest;
  }

  // The record of `mac`, or null. Valid until the next Heard or Clear.
  const PresenceRecord* Find(const MacAddress& mac) const;
  // Every record, in the order the devices were first heard (a replaced record's place is
  // taken by the newcomer). Valid until the next Heard or Clear.
  const std::vector<PresenceRecord>& records() const { return records_; }

  // Not for concurrent use: the sharing questions below regroup the records after a change.
  // The other online devices with the same IP address as `mac`, in record order; empty when
  // `mac` is unknown or offline. An offline device keeps its last IP in its record but no
  // longer claims it, so a replacement that took over its address is no conflict.
  std::vector<MacAddress> SharingIp(const MacAddress& mac) const;
  // The same for the alias bytes; an empty alias is shared with nobody.
  std::vector<MacAddress> SharingAlias(const MacAddress& mac) const;

  // New devices turned away because every record was online and capacity() were held.
  uint64_t turned_away() const { return turned_away_; }
  // Forgets every device (a front end's refresh).
  void Clear();
  // Forgets one device (its place in a front end's table went to another); false when unknown.
  bool Forget(const MacAddress& mac);

 private:
  struct Slot {
    bool heard_this_round = false;
  };
  // Online records grouped by IP text and by alias bytes (empty ones left out), rebuilt on
  // the first question after a change, so that asking for every device costs one pass.
  using Groups = std::unordered_map<std::string, std::vector<std::size_t>>;
  std::vector<MacAddress> Sharing(const MacAddress& mac, const Groups& groups,
                                  const std::string PresenceRecord::*field) const;
  void Regroup() const;

  std::size_t Index(const MacAddress& mac) const;  // records_.size() when unknown
  void Reindex();

  std::size_t capacity_;
  std::vector<PresenceRecord> records_;
  std::vector<Slot> slots_;                          // parallel to records_
  std::unordered_map<uint64_t, std::size_t> index_;  // MAC to record
  uint64_t turned_away_ = 0;
  mutable bool groups_stale_ = true;
  mutable Groups by_ip_, by_alias_;
};

}  // namespace linkprobe::net
