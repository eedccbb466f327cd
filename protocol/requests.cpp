// The request builders.
#include "protocol/requests.h"

#include <cstring>
#include <string>

#include "protocol/codepage.h"

namespace linkprobe {
namespace {

// Builders rely on the zero fill here: payload bytes they don't write go out as zeros, which also
// ends each text with a NUL.
RequestBytes Empty(uint16_t command, uint16_t argument) {
  RequestBytes p{};
  SetPacketCommand(p.data(), command);
  SetPacketArgument(p.data(), argument);
  return p;
}

// Converts `utf8` and reports whether every character survived the device code page.
bool ToDeviceBytesExactly(std::string_view utf8, std::string* bytes) {
  *bytes = ToDeviceBytes(utf8);
  // Converting back exposes a substitution: a lost character returns as '?' and differs, while a
  // '?' typed by the user still matches.
  return FromDeviceBytes(*bytes) == utf8;
}

}  // namespace

RequestBytes DiscoverRequest() {
  return Empty(CMD_DISCOVER, 0);
}

RequestBytes ReadConfigRequest() {
  return Empty(CMD_READ_CONFIG, PAGE_CONFIG);
}

RequestBytes WriteConfigRequest(const DeviceConfig& record) {
  RequestBytes p = Empty(CMD_WRITE_CONFIG, 0);
  DeviceConfig copy = record;
  const std::size_t alias_length = TextField(copy.alias, sizeof copy.alias).size();
  // For a 13-byte alias this clears bytes 13 to 20, so leftovers in the caller's record never
  // reach the wire.
  std::memset(copy.alias + alias_length, 0, sizeof copy.alias - alias_length);
  std::memcpy(PacketPayload(p.data()), &copy, sizeof copy);
  return p;
}

BuiltRequest WriteUriRequest(std::string_view utf8_uri, TextRule rule) {
  BuiltRequest r;
  r.packet = Empty(CMD_WRITE_PAGE, PAGE_URI);
  std::string bytes;
  const bool exact = ToDeviceBytesExactly(utf8_uri, &bytes);
  if (rule == TextRule::kRefuse) {
    // Counts device bytes, not UTF-8 bytes. Length is tested first, so text failing both tests
    // reports kTooLong.
    if (bytes.size() > URI_MAX_BYTES)
      r.error = RequestError::kTooLong;
    else if (!exact)
      r.error = RequestError::kNotRepresentable;
    if (!r.ok()) return r;
  }
  // Shortens only under kCut, and 255 of 256 payload bytes leaves the last one NUL.
  const std::string_view cut = CutBytes(bytes, URI_MAX_BYTES);
  std::memcpy(PacketPayload(r.packet.data()), cut.data(), cut.size());
  return r;
}

BuiltRequest SetPasswordRequestFromBytes(std::string_view device_bytes) {
  BuiltRequest r;
  r.packet = Empty(CMD_WRITE_PAGE, PAGE_PASSWORD);
  // On refusal the payload stays zero, so callers must check ok() before sending.
  if (device_bytes.size() > PASSWORD_MAX_BYTES) {
    r.error = RequestError::kTooLong;
    return r;
  }
  std::memcpy(PacketPayload(r.packet.data()), device_bytes.data(), device_bytes.size());
  return r;
}

BuiltRequest SetPasswordRequest(std::string_view utf8_password, TextRule rule) {
  std::string bytes;
  const bool exact = ToDeviceBytesExactly(utf8_password, &bytes);
  BuiltRequest r = SetPasswordRequestFromBytes(bytes);
  // Testing ok() first keeps an earlier kTooLong from being overwritten.
  if (r.ok() && rule == TextRule::kRefuse && !exact) {
    r.error = RequestError::kNotRepresentable;
  }
  return r;
}

RequestBytes RestartRequest() {
  return Empty(CMD_REBOOT, 0);
}

RequestBytes WritePageRequest(uint16_t page, const uint8_t* page_bytes) {
  RequestBytes p = Empty(CMD_WRITE_PAGE, page);
  // Always reads 256 bytes, so the caller must pad a shorter final page.
  std::memcpy(PacketPayload(p.data()), page_bytes, PAGE_SIZE);
  return p;
}

}  // namespace linkprobe
