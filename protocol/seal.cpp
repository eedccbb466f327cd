// Packet sealing and opening. Every key is derived afresh per packet; nothing is cached.
#include "protocol/seal.h"

#include <cstring>

#include "protocol/packet.h"
#include "protocol/sm4.h"

namespace linkprobe {
namespace {

constexpr int kBlocks = PAYLOAD_SIZE / 16;

inline void Xor16(uint8_t* dst, const uint8_t* src) {
  uint64_t a[2], b[2];
  std::memcpy(a, dst, 16);
  std::memcpy(b, src, 16);
  a[0] ^= b[0];
  a[1] ^= b[1];
  std::memcpy(dst, a, 16);
}

// The sealing key E_pk(0): the password key's schedule serves this one block only.
void SealingKey(const PasswordKey& password_key, uint8_t sealing_key[16]) {
  Sm4RoundKeys password_schedule;
  const uint8_t zero[16] = {};
  Sm4ExpandKeyAndEncrypt(password_key.data(), zero, sealing_key, &password_schedule);
}

// The tag's input: header bytes 16..31 xor Q15, the payload's last cipher block.
void TagInput(const uint8_t* packet, uint8_t block[16]) {
  std::memcpy(block, packet + OFF_DEVICE_MAC, 16);
  Xor16(block, packet + OFF_PAYLOAD + PAYLOAD_SIZE - 16);
}

// Constant-time comparison: every byte is looked at whatever the earlier ones held.
int32_t CompareTag(const uint8_t* packet, const uint8_t expected[16]) {
  uint8_t diff = 0;
  for (int i = 0; i < 16; ++i)
    diff |= static_cast<uint8_t>(expected[i] ^ packet[OFF_CHECK_TAG + i]);
  return diff == 0 ? 0 : -1;
}

}  // namespace

// Both operations expand the sealing key together with their first block operation that
// needs no later round key first: the first CBC block when sealing, the tag when opening.

void SealPacket(uint8_t* packet, const PasswordKey& password_key) {
  uint8_t sealing_key[16];
  SealingKey(password_key, sealing_key);
  Sm4RoundKeys schedule;
  uint8_t* payload = packet + OFF_PAYLOAD;
  Sm4ExpandKeyAndEncrypt(sealing_key, payload, payload, &schedule);  // Q0 = E(P0)
  // Qk = E(Pk xor Q(k-1)) for k = 1..15, the chaining value kept in registers.
  Sm4EncryptCbc(schedule, payload, payload + 16, payload + 16, kBlocks - 1);
  // check_tag = E(Q15 xor header bytes 16..31): one more CBC step from Q15.
  Sm4EncryptCbc(schedule, payload + PAYLOAD_SIZE - 16, packet + OFF_DEVICE_MAC,
                packet + OFF_CHECK_TAG, 1);
}

int32_t VerifyPacketTag(const uint8_t* packet, const PasswordKey& password_key,
                        SealingSchedule* schedule) {
  uint8_t sealing_key[16];
  SealingKey(password_key, sealing_key);
  // The tag is computed from the ciphertext as received, before it is deciphered.
  uint8_t expected[16];
  TagInput(packet, expected);
  Sm4ExpandKeyAndEncrypt(sealing_key, expected, expected, &schedule->round_keys);
  return CompareTag(packet, expected);
}

void TagPacket(uint8_t* packet, const SealingSchedule& schedule) {
  uint8_t block[16];
  TagInput(packet, block);
  Sm4EncryptBlock(schedule.round_keys, block, packet + OFF_CHECK_TAG);
}

void DecipherPayload(const uint8_t* packet, const SealingSchedule& schedule, uint8_t* plain) {
  // CBC decryption: the blocks are independent of each other until the final xors.
  uint8_t cipher[PAYLOAD_SIZE];
  std::memcpy(cipher, packet + OFF_PAYLOAD, PAYLOAD_SIZE);
  Sm4DecryptBlocks(schedule.round_keys, cipher, plain, kBlocks);
  for (int k = 1; k < kBlocks; ++k) Xor16(plain + 16 * k, cipher + 16 * (k - 1));
}

int32_t OpenPacket(uint8_t* packet, const PasswordKey& password_key) {
  SealingSchedule schedule;
  const int32_t verdict = VerifyPacketTag(packet, password_key, &schedule);
  DecipherPayload(packet, schedule, packet + OFF_PAYLOAD);
  return verdict;
}

void SealPacket(uint8_t* packet) {
  SealPacket(packet, KeyText::Global().ReadKey());
}

int32_t OpenPacket(uint8_t* packet) {
  return OpenPacket(packet, KeyText::Global().ReadKey());
}

}  // namespace linkprobe
