// Sequence-locked key text.
#include "protocol/key_text.h"

#include <algorithm>
#include <cstring>

namespace linkprobe {

PasswordKey PasswordKeyFromText(std::string_view device_bytes) {
  PasswordKey key{};
  for (std::size_t i = 0; i < key.size() && i < device_bytes.size(); ++i) {
    if (device_bytes[i] == '\0') break;
    key[i] = static_cast<uint8_t>(device_bytes[i]);
  }
  return key;
}

void KeyText::Update(std::string_view device_bytes) {
  std::array<uint8_t, 256> bytes{};
  if (!device_bytes.empty())  // an empty view may carry a null pointer
    std::memcpy(bytes.data(), device_bytes.data(), std::min<std::size_t>(device_bytes.size(), 255));
  // Sequence lock without fences: the odd count is stored first, and each word is stored
  // with release, so a reader that sees any new word also sees the odd count afterwards.
  const uint32_t seq = sequence_.load(std::memory_order_relaxed);
  sequence_.store(seq + 1, std::memory_order_relaxed);  // odd: write in progress
  for (std::size_t w = 0; w < kWords; ++w) {
    uint64_t v;
    std::memcpy(&v, bytes.data() + 8 * w, 8);
    words_[w].store(v, std::memory_order_release);
  }
  sequence_.store(seq + 2, std::memory_order_release);
}

PasswordKey KeyText::ReadKey() const {
  uint64_t w0, w1;
  for (;;) {
    const uint32_t before = sequence_.load(std::memory_order_acquire);
    if (before & 1) continue;
    // Acquire keeps the second count read after both word reads.
    w0 = words_[0].load(std::memory_order_acquire);
    w1 = words_[1].load(std::memory_order_acquire);
    if (sequence_.load(std::memory_order_relaxed) == before) break;
  }
  uint8_t bytes[16];
  std::memcpy(bytes, &w0, 8);
  std::memcpy(bytes + 8, &w1, 8);
  return PasswordKeyFromText(std::string_view(reinterpret_cast<const char*>(bytes), 16));
}

KeyText& KeyText::Global() {
  static KeyText instance;
  return instance;
}

}  // namespace linkprobe
