// Passwords per device from a credentials file: one line per device, its MAC, white space
// and the password as the rest of the line; "*" in place of a MAC for every device without
// a line of its own; "#" starts a comment line.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/packet.h"

namespace linkprobe::transfer {

// Whether `utf8` can be a device password as it stands: every character held by the device
// code page and at most PASSWORD_MAX_BYTES bytes there. False with the reason ("too long
// ...", "not representable ...") otherwise; a password is never cut or given a "?" for a
// character, since the device would then hold another password than the one typed.
[[nodiscard]] bool CheckDevicePassword(std::string_view utf8, std::string* reason);

class Credentials {
 public:
  // Parses the file's text. A malformed line is refused with its number only: the line may
  // hold a password, so it is never quoted.
  [[nodiscard]] static bool Parse(std::string_view text, Credentials* out, std::string* error);

  // The password for `mac`: its own line, else the "*" line, else nothing.
  const std::string* For(const MacAddress& mac) const;
  bool has_default() const { return default_.has_value(); }
  std::size_t size() const { return by_mac_.size(); }

 private:
  std::map<MacAddress, std::string> by_mac_;
  std::optional<std::string> default_;
};

// Reads and parses the credentials file at `path`: a regular file within the size limit
// that neither the group nor others may read or write.
[[nodiscard]] bool LoadCredentials(const std::string& path, Credentials* out, std::string* error);

}  // namespace linkprobe::transfer
