// The password keys of individual devices, for a front end that talks to devices with
// different passwords at once: the window thread records the key each request was sealed
// under, and the receiver thread opens a sealed reply under the key of the MAC in its header.
// A device without an entry falls back to the endpoint's key text.
#pragma once

#include <map>
#include <mutex>
#include <optional>

#include "protocol/key_text.h"
#include "protocol/packet.h"

namespace linkprobe::net {

class DeviceKeys {
 public:
  // Any thread; the last Set for a MAC wins.
  void Set(const MacAddress& mac, const PasswordKey& key);
  void Clear();
  std::optional<PasswordKey> Find(const MacAddress& mac) const;

 private:
  mutable std::mutex mutex_;
  std::map<MacAddress, PasswordKey> keys_;  // guarded by mutex_
};

}  // namespace linkprobe::net
