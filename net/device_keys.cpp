// Password keys per device, shared between the window thread and the receiver thread.
#include "net/device_keys.h"

namespace linkprobe::net {

void DeviceKeys::Set(const MacAddress& mac, const PasswordKey& key) {
  std::lock_guard lock(mutex_);
  keys_[mac] = key;
}

void DeviceKeys::Clear() {
  std::lock_guard lock(mutex_);
  keys_.clear();
}

std::optional<PasswordKey> DeviceKeys::Find(const MacAddress& mac) const {
  std::lock_guard lock(mutex_);
  const auto it = keys_.find(mac);
  if (it == keys_.end()) return std::nullopt;
  return it->second;
}

}  // namespace linkprobe::net
