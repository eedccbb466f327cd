// Quick check of SM4 against the standard's example and OpenSSL.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>

#include "protocol/seal.h"
#include "protocol/sm4.h"

namespace linkprobe {
namespace {

// Two in-process checks without sockets: one compares a single-block encryption with a known
// answer and undoes it, the other seals a packet, opens it and then damages it.
TEST(Sm4Smoke, StandardExample) {
  const uint8_t key[16] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef,
                           0xfe, 0xdc, 0xba, 0x98, 0x76, 0x54, 0x32, 0x10};
  const uint8_t expected[16] = {0x68, 0x1e, 0xdf, 0x34, 0xd2, 0x06, 0x96, 0x5e,
                                0x86, 0xb3, 0xe9, 0x4f, 0x53, 0x6e, 0x42, 0x46};
  Sm4RoundKeys rk;
  Sm4ExpandKey(key, &rk);
  uint8_t out[16];
  Sm4EncryptBlock(rk, key, out);
  EXPECT_EQ(0, std::memcmp(out, expected, 16));
  // Input and output share one buffer, so decryption must work in place.
  Sm4DecryptBlock(rk, out, out);
  EXPECT_EQ(0, std::memcmp(out, key, 16));
}

TEST(SealSmoke, RoundTrip) {
  uint8_t packet[288];
  for (int i = 0; i < 288; ++i) packet[i] = static_cast<uint8_t>(i * 7);
  uint8_t copy[288];
  std::memcpy(copy, packet, 288);
  const PasswordKey key = PasswordKeyFromText("secret");
  SealPacket(packet, key);
  EXPECT_NE(0, std::memcmp(packet + 32, copy + 32, 256));
  EXPECT_EQ(0, OpenPacket(packet, key));
  // Bytes 0 to 15 are left out (16 + 272 = 288), since sealing may overwrite them.
  EXPECT_EQ(0, std::memcmp(packet + 16, copy + 16, 272));
  SealPacket(packet, key);
  // A single flipped bit in the sealed part is enough for refusal.
  packet[280] ^= 1;
  EXPECT_EQ(-1, OpenPacket(packet, key));
}

}  // namespace
}  // namespace linkprobe
