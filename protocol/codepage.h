// The device code page: texts travel as byte strings in GBK (code page 936) by default.
// Conversion happens once at the boundary between UTF-8 text and wire bytes.
#pragma once

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

namespace linkprobe {

// Names the iconv code page used for device texts ("GBK" unless changed). Call before any
// conversion; not thread-safe against concurrent conversions.
void SetDeviceCodePage(std::string_view iconv_name);
std::string DeviceCodePage();

// UTF-8 to device bytes; a character the code page lacks becomes '?'.
std::string ToDeviceBytes(std::string_view utf8);

// Device bytes to UTF-8; a byte sequence that does not decode becomes '?'.
std::string FromDeviceBytes(std::string_view device_bytes);

// Whether a text can be stored in a device's fixed text field as it is.
enum class DeviceTextFit {
  kFits,
  kUnrepresentable,  // a character the code page cannot hold, a NUL, or malformed UTF-8
  kTooLong,          // more device bytes than the field holds
};

// UTF-8 to device bytes for a field of at most `max_bytes` bytes of text, with neither a '?'
// for a character the code page lacks nor a cut: a text that does not fit is refused.
// `device_bytes` gets the conversion whatever the answer (its size says how long a text
// that is too long is).
DeviceTextFit EncodeDeviceText(std::string_view utf8, std::size_t max_bytes,
                               std::string* device_bytes);

// The first `max_bytes` bytes of a device byte string (a cut may split a double-byte
// character, as the device's fixed fields do).
inline std::string_view CutBytes(std::string_view device_bytes, std::size_t max_bytes) {
  return device_bytes.substr(0, std::min(device_bytes.size(), max_bytes));
}

// The device bytes up to the first NUL, at most `max_bytes`.
inline std::string_view TextField(const unsigned char* field, std::size_t max_bytes) {
  std::size_t n = 0;
  while (n < max_bytes && field[n] != 0) ++n;
  return {reinterpret_cast<const char*>(field), n};
}

// Fills a text field of `field_size` bytes: the first `field_size - 1` bytes of
// `device_bytes`, then NULs to the end, so the field always ends in NUL.
inline void StoreTextField(unsigned char* field, std::size_t field_size,
                           std::string_view device_bytes) {
  if (field_size == 0) return;
  std::memset(field, 0, field_size);
  const std::string_view text = CutBytes(device_bytes, field_size - 1);
  std::memcpy(field, text.data(), text.size());
}

}  // namespace linkprobe
