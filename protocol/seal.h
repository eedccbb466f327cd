// Sealing and opening of datagrams: the payload enciphered with SM4-CBC (zero IV) under the
// sealing key E_pk(0), and a 16-byte tag E(Q15 xor header bytes 16..31) in bytes 0..15.
#pragma once

#include <cstdint>

#include "protocol/key_text.h"

namespace linkprobe {

// Enciphers bytes 32..287 in place and writes the tag into bytes 0..15; bytes 16..31 are
// left as they are.
void SealPacket(uint8_t* packet, const PasswordKey& password_key);

// Deciphers bytes 32..287 in place whatever the outcome; never changes bytes 0..31.
// Returns 0 when the tag matches, -1 when it does not.
[[nodiscard]] int32_t OpenPacket(uint8_t* packet, const PasswordKey& password_key);

// The same under the program-wide key text (a consistent copy taken first).
void SealPacket(uint8_t* packet);
[[nodiscard]] int32_t OpenPacket(uint8_t* packet);

}  // namespace linkprobe
