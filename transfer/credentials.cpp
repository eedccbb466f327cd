// The credentials file: parsing and the checks before it is believed.
#include "transfer/credentials.h"

#include "protocol/address_text.h"
#include "protocol/codepage.h"
#include "transfer/input_file.h"

namespace linkprobe::transfer {
namespace {

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

}  // namespace

bool CheckDevicePassword(std::string_view utf8, std::string* reason) {
  const std::string bytes = ToDeviceBytes(utf8);
  if (FromDeviceBytes(bytes) != utf8 || bytes.find('\0') != std::string::npos) {
    *reason = "not representable in the device code page (" + DeviceCodePage() + ")";
    return false;
  }
  if (bytes.size() > PASSWORD_MAX_BYTES) {
    *reason = "too long: " + std::to_string(bytes.size()) + " bytes in " + DeviceCodePage() +
              ", at most " + std::to_string(PASSWORD_MAX_BYTES);
    return false;
  }
  return true;
}

bool Credentials::Parse(std::string_view text, Credentials* out, std::string* error) {
  Credentials parsed;
  std::size_t number = 0;
  while (!text.empty()) {
    ++number;
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

    std::size_t at = 0;
    while (at < line.size() && IsBlank(line[at])) ++at;
    if (at == line.size() || line[at] == '#') continue;  // blank or comment
    std::size_t name_end = at;
    while (name_end < line.size() && !IsBlank(line[name_end])) ++name_end;
    const std::string_view name = line.substr(at, name_end - at);
    // The password is the rest of the line after the white space that follows the name.
    std::size_t rest = name_end;
    while (rest < line.size() && IsBlank(line[rest])) ++rest;
    std::string password(line.substr(rest));
    const std::string where = "line " + std::to_string(number) + ": ";
    if (password.find('\0') != std::string::npos) {
      *error = where + "the password holds a NUL byte";
      return false;
    }
    if (std::string reason; !CheckDevicePassword(password, &reason)) {
      *error = where + "the password is " + reason;
      return false;
    }
    if (name == "*") {
      if (parsed.default_) {
        *error = where + "a second \"*\" line";
        return false;
      }
      parsed.default_ = std::move(password);
      continue;
    }
    const std::optional<MacAddress> mac = ParseMac(name);
    if (!mac) {
      *error = where + "expected a MAC address or \"*\", white space and the password";
      return false;
    }
    if (!parsed.by_mac_.emplace(*mac, std::move(password)).second) {
      *error = where + "a second line for " + FormatMac(*mac);
      return false;
    }
  }
  *out = std::move(parsed);
  return true;
}

const std::string* Credentials::For(const MacAddress& mac) const {
  if (const auto it = by_mac_.find(mac); it != by_mac_.end()) return &it->second;
  return default_ ? &*default_ : nullptr;
}

bool LoadCredentials(const std::string& path, Credentials* out, std::string* error) {
  std::string text;
  if (!ReadPrivateInputFile("credentials file ", path, kCredentialsFileLimit, &text, error)) {
    return false;
  }
  if (!Credentials::Parse(text, out, error)) {
    *error = "credentials file " + path + ": " + *error;
    return false;
  }
  return true;
}

}  // namespace linkprobe::transfer
