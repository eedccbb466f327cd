// Packet sealing and opening. Every key is derived afresh per packet; nothing is cached.
#include "protocol/seal.h"

#include <cstring>

#include "protocol/packet.h"
#include "protocol/sm4.h"

namespace linkprobe {
namespace {

constexpr int kBlocks = PAYLOAD_SIZE / 16;

void DeriveSealingSchedule(const PasswordKey& password_key, Sm4RoundKeys* schedule) {
  Sm4RoundKeys password_schedule;
  Sm4ExpandKey(password_key.data(), &password_schedule);
  uint8_t sealing_key[16] = {};
  Sm4EncryptBlock(password_schedule, sealing_key, sealing_key);
  Sm4ExpandKey(sealing_key, schedule);
}

inline void Xor16(uint8_t* dst, const uint8_t* src) {
  uint64_t a[2], b[2];
  std::memcpy(a, dst, 16);
  std::memcpy(b, src, 16);
  a[0] ^= b[0];
  a[1] ^= b[1];
  std::memcpy(dst, a, 16);
}

void ComputeTag(const Sm4RoundKeys& schedule, const uint8_t* packet, const uint8_t* last_block,
                uint8_t tag[16]) {
  std::memcpy(tag, last_block, 16);
  Xor16(tag, packet + 16);
  Sm4EncryptBlock(schedule, tag, tag);
}

}  // namespace

void SealPacket(uint8_t* packet, const PasswordKey& password_key) {
  Sm4RoundKeys schedule;
  DeriveSealingSchedule(password_key, &schedule);
  uint8_t* block = packet + OFF_PAYLOAD;
  const uint8_t zero[16] = {};
  const uint8_t* chain = zero;
  for (int k = 0; k < kBlocks; ++k, block += 16) {
    Xor16(block, chain);
    Sm4EncryptBlock(schedule, block, block);
    chain = block;
  }
  uint8_t tag[16];
  ComputeTag(schedule, packet, chain, tag);
  std::memcpy(packet + OFF_CHECK_TAG, tag, 16);
}

int32_t OpenPacket(uint8_t* packet, const PasswordKey& password_key) {
  Sm4RoundKeys schedule;
  DeriveSealingSchedule(password_key, &schedule);
  uint8_t* payload = packet + OFF_PAYLOAD;
  // The tag is computed from the ciphertext as received, before it is deciphered.
  uint8_t expected[16];
  ComputeTag(schedule, packet, payload + PAYLOAD_SIZE - 16, expected);

  uint8_t cipher[PAYLOAD_SIZE];
  std::memcpy(cipher, payload, PAYLOAD_SIZE);
  Sm4DecryptBlocks(schedule, cipher, payload, kBlocks);
  for (int k = kBlocks - 1; k > 0; --k) Xor16(payload + 16 * k, cipher + 16 * (k - 1));

  // Constant-time comparison.
  uint8_t diff = 0;
  for (int i = 0; i < 16; ++i) diff |= static_cast<uint8_t>(expected[i] ^ packet[OFF_CHECK_TAG + i]);
  return diff == 0 ? 0 : -1;
}

void SealPacket(uint8_t* packet) { SealPacket(packet, KeyText::Global().ReadKey()); }

int32_t OpenPacket(uint8_t* packet) { return OpenPacket(packet, KeyText::Global().ReadKey()); }

}  // namespace linkprobe
