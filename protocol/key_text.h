// The key text: 256 bytes whose first 16 are the password key for sealing and opening.
// One writer (the window thread) replaces it while other threads seal and open; a reader
// always gets all old or all new key bytes (a sequence lock over atomic words).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <string_view>

namespace linkprobe {

using PasswordKey = std::array<uint8_t, 16>;

// The password key of a device-code-page password text: its first 16 bytes, stopping at
// the first NUL, the rest zero.
PasswordKey PasswordKeyFromText(std::string_view device_bytes);

class KeyText {
 public:
  KeyText() = default;
  KeyText(const KeyText&) = delete;
  KeyText& operator=(const KeyText&) = delete;

  // Takes at most the first 255 bytes of `device_bytes` and NUL-fills the rest of the first
  // 255 bytes; byte 255 stays NUL. Single writer.
  void Update(std::string_view device_bytes);

  // A consistent copy of bytes 0..15.
  PasswordKey ReadKey() const;

  // The program-wide key text.
  static KeyText& Global();

 private:
  static constexpr std::size_t kWords = 256 / 8;
  std::atomic<uint32_t> sequence_{0};
  std::array<std::atomic<uint64_t>, kWords> words_{};
};

}  // namespace linkprobe
