// Sealing and opening of datagrams: the payload enciphered with SM4-CBC (zero IV) under the
// sealing key E_pk(0), and a 16-byte tag E(Q15 xor header bytes 16..31) in bytes 0..15.
#pragma once

#include <cstdint>

#include "protocol/key_text.h"
#include "protocol/sm4.h"

namespace linkprobe {

// Enciphers bytes 32..287 in place and writes the tag into bytes 0..15; bytes 16..31 are
// left as they are.
void SealPacket(uint8_t* packet, const PasswordKey& password_key);

// Deciphers bytes 32..287 in place whatever the outcome; never changes bytes 0..31.
// Returns 0 when the tag matches, -1 when it does not.
[[nodiscard]] int32_t OpenPacket(uint8_t* packet, const PasswordKey& password_key);

// Opening in steps, for a device that answers with an echo: an answer that carries the
// request's payload under the same key has the request's ciphertext, so only its tag must be
// computed. The schedule is the sealing key's, kept from the tag check.
struct SealingSchedule {
  Sm4RoundKeys round_keys;
};

// Checks the tag against the ciphertext as it stands, deciphering nothing; fills `schedule`
// either way. Returns 0 when the tag matches, -1 when it does not.
[[nodiscard]] int32_t VerifyPacketTag(const uint8_t* packet, const PasswordKey& password_key,
                                      SealingSchedule* schedule);

// Writes into bytes 0..15 the tag of bytes 16..31 and of the enciphered payload as they stand.
void TagPacket(uint8_t* packet, const SealingSchedule& schedule);

// Deciphers the payload of `packet` into the 256 bytes at `plain` (which may be the payload).
void DecipherPayload(const uint8_t* packet, const SealingSchedule& schedule, uint8_t* plain);

// The same under the program-wide key text (a consistent copy taken first).
void SealPacket(uint8_t* packet);
[[nodiscard]] int32_t OpenPacket(uint8_t* packet);

}  // namespace linkprobe
