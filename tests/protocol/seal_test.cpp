// Packet sealing and opening: round trip, tampering, CBC propagation, password keys, the
// OpenSSL-built construction as an oracle, and key text replacement while sealing.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstring>
#include <ostream>
#include <random>
#include <string>
#include <thread>

#include "openssl_sm4.h"
#include "protocol/codepage.h"
#include "protocol/key_text.h"
#include "protocol/packet.h"
#include "protocol/seal.h"

namespace linkprobe {
namespace {

using Packet = std::array<uint8_t, PACKET_SIZE>;

Packet SamplePacket(uint32_t seed = 1) {
  Packet p;
  std::mt19937 rng(seed);
  for (auto& b : p) b = static_cast<uint8_t>(rng());
  return p;
}

Packet Sealed(Packet p, const PasswordKey& key) {
  SealPacket(p.data(), key);
  return p;
}

bool SameRange(const Packet& a, const Packet& b, std::size_t from, std::size_t to) {
  return std::memcmp(a.data() + from, b.data() + from, to - from) == 0;
}

const PasswordKey kKey = PasswordKeyFromText("secret");

TEST(Seal, RoundTripRestoresPayload) {
  const Packet plain = SamplePacket();
  const Packet sealed = Sealed(plain, kKey);
  EXPECT_TRUE(SameRange(plain, sealed, 16, 32));   // header fields untouched
  EXPECT_FALSE(SameRange(plain, sealed, 32, 48));  // payload enciphered
  EXPECT_FALSE(SameRange(plain, sealed, 0, 16));   // tag written
  Packet opened = sealed;
  EXPECT_EQ(0, OpenPacket(opened.data(), kKey));
  EXPECT_TRUE(SameRange(sealed, opened, 0, 32));
  EXPECT_TRUE(SameRange(plain, opened, 32, PACKET_SIZE));
}

// An all-zero payload is enciphered too, and sealing is deterministic.
TEST(Seal, ZeroPayloadIsEncipheredAndSealingIsDeterministic) {
  Packet zero{};
  const Packet first = Sealed(zero, kKey);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(first, Sealed(zero, kKey));
  for (std::size_t k = 0; k < 16; ++k)
    EXPECT_FALSE(SameRange(zero, first, 32 + 16 * k, 48 + 16 * k)) << "block " << k;
}

// Any single bit flipped in the tag, the header fields or the last ciphertext block makes
// opening fail; bytes 0..31 stay as received and the payload is deciphered anyway.
struct TamperRange {
  const char* name;
  std::size_t from, to;
};
void PrintTo(const TamperRange& c, std::ostream* os) {
  *os << c.name;
}
class SealTamper : public ::testing::TestWithParam<TamperRange> {};

TEST_P(SealTamper, EveryBitFlipIsRejected) {
  const Packet plain = SamplePacket(3);
  const Packet sealed = Sealed(plain, kKey);
  for (std::size_t byte = GetParam().from; byte < GetParam().to; ++byte) {
    for (int bit = 0; bit < 8; ++bit) {
      Packet p = sealed;
      p[byte] ^= static_cast<uint8_t>(1u << bit);
      const Packet received = p;
      ASSERT_EQ(-1, OpenPacket(p.data(), kKey)) << "byte " << byte << " bit " << bit;
      ASSERT_TRUE(SameRange(received, p, 0, 32));
      // The ciphertext blocks before the last are intact, so they decipher correctly; the
      // last block deciphers to the plaintext only when it was not the one changed.
      ASSERT_TRUE(SameRange(plain, p, 32, 272));
      ASSERT_EQ(byte < 272, SameRange(plain, p, 272, 288));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Ranges, SealTamper,
                         ::testing::Values(TamperRange{"Tag", 0, 16}, TamperRange{"Header", 16, 32},
                                           TamperRange{"LastBlock", 272, 288}),
                         [](const auto& info) { return std::string(info.param.name); });

// Opening under another key fails and leaves the deciphered (meaningless) payload.
TEST(Seal, WrongKeyFailsButDeciphers) {
  const Packet plain = SamplePacket(4);
  Packet p = Sealed(plain, kKey);
  const Packet received = p;
  const PasswordKey other = PasswordKeyFromText("secreT");
  EXPECT_EQ(-1, OpenPacket(p.data(), other));
  EXPECT_TRUE(SameRange(received, p, 0, 32));
  Packet reference = received;
  EXPECT_FALSE(testing::OpenSslOpen(other.data(), reference.data()));
  EXPECT_EQ(reference, p);
}

// One changed byte in plaintext block k changes ciphertext blocks k..15 and the tag only.
TEST(Seal, ChangeInBlockPropagatesForward) {
  const Packet base = SamplePacket(5);
  const Packet sealed_base = Sealed(base, kKey);
  for (std::size_t k = 0; k < 16; ++k) {
    Packet changed = base;
    changed[32 + 16 * k + 7] ^= 0x01;
    const Packet sealed = Sealed(changed, kKey);
    EXPECT_FALSE(SameRange(sealed_base, sealed, 0, 16)) << "tag, block " << k;
    EXPECT_TRUE(SameRange(sealed_base, sealed, 16, 32));
    for (std::size_t j = 0; j < 16; ++j) {
      EXPECT_EQ(j < k, SameRange(sealed_base, sealed, 32 + 16 * j, 48 + 16 * j))
          << "changed block " << k << ", ciphertext block " << j;
    }
  }
}

// Sealing and opening agree with the construction rebuilt on OpenSSL, for random keys
// (the zero key first) and packets.
TEST(Seal, MatchesOpenSslConstruction) {
  std::mt19937 rng(99);
  for (int round = 0; round < 100; ++round) {
    PasswordKey key{};
    if (round > 0)
      for (auto& b : key) b = static_cast<uint8_t>(rng());
    const Packet plain = SamplePacket(1000 + round);
    Packet ours = plain, theirs = plain;
    SealPacket(ours.data(), key);
    testing::OpenSslSeal(key.data(), theirs.data());
    ASSERT_EQ(theirs, ours) << "round " << round;
    // Opening what OpenSSL sealed, and OpenSSL opening what we sealed.
    EXPECT_EQ(0, OpenPacket(theirs.data(), key));
    EXPECT_TRUE(SameRange(plain, theirs, 32, PACKET_SIZE));
    EXPECT_TRUE(testing::OpenSslOpen(key.data(), ours.data()));
    EXPECT_EQ(theirs, ours);
  }
}

// Opening in steps agrees with OpenPacket, and an answer that carries a request's payload
// under the same key needs only a new tag: retagging the request's ciphertext under the
// answer's header gives exactly the sealed answer.
TEST(Seal, StepsAgreeWithOpeningAndRetaggingEqualsSealing) {
  for (uint32_t seed = 20; seed < 30; ++seed) {
    const Packet plain = SamplePacket(seed);
    const Packet sealed = Sealed(plain, kKey);
    SealingSchedule schedule;
    ASSERT_EQ(0, VerifyPacketTag(sealed.data(), kKey, &schedule));
    uint8_t deciphered[PAYLOAD_SIZE];
    DecipherPayload(sealed.data(), schedule, deciphered);
    EXPECT_EQ(0, std::memcmp(deciphered, plain.data() + OFF_PAYLOAD, PAYLOAD_SIZE));

    Packet answer_plain = plain;
    answer_plain[OFF_COMMAND] |= 0x80;
    Packet retagged = sealed;
    retagged[OFF_COMMAND] |= 0x80;
    TagPacket(retagged.data(), schedule);
    EXPECT_EQ(Sealed(answer_plain, kKey), retagged) << "seed " << seed;

    // A changed tag, header byte or ciphertext byte fails, as it does for OpenPacket.
    for (const std::size_t byte : {std::size_t{3}, std::size_t{OFF_UNIT_ID}, PACKET_SIZE - 1}) {
      Packet tampered = sealed;
      tampered[byte] ^= 0x10;
      Packet opened = tampered;
      EXPECT_EQ(-1, VerifyPacketTag(tampered.data(), kKey, &schedule)) << "byte " << byte;
      EXPECT_EQ(-1, OpenPacket(opened.data(), kKey)) << "byte " << byte;
    }
    EXPECT_EQ(-1, VerifyPacketTag(sealed.data(), PasswordKeyFromText("other"), &schedule));
  }
}

// The password key as taken from the key text: only the first 16 bytes count, a NUL ends
// it, a double-byte character starting at byte 15 contributes its first byte only.
struct PasswordCase {
  const char* name;
  const char* utf8;
  const char* same_as;  // a password that must seal identically
  std::array<uint8_t, 16> key;
};
void PrintTo(const PasswordCase& c, std::ostream* os) {
  *os << c.name;
}
class SealPassword : public ::testing::TestWithParam<PasswordCase> {};

TEST_P(SealPassword, KeyAndSealing) {
  const PasswordCase& c = GetParam();
  KeyText text;
  text.Update(ToDeviceBytes(c.utf8));
  EXPECT_EQ(c.key, text.ReadKey());
  KeyText same;
  same.Update(ToDeviceBytes(c.same_as));
  EXPECT_EQ(text.ReadKey(), same.ReadKey());

  const Packet plain = SamplePacket(6);
  Packet ours = Sealed(plain, text.ReadKey()), reference = plain;
  testing::OpenSslSeal(c.key.data(), reference.data());
  EXPECT_EQ(reference, ours);
  EXPECT_EQ(0, OpenPacket(ours.data(), same.ReadKey()));
}

const PasswordCase kPasswordCases[] = {
    {"Empty", "", "", {}},
    {"Short", "abc", "abc", {'a', 'b', 'c'}},
    {"Exactly16",
     "0123456789abcdef",
     "0123456789abcdef",
     {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'a', 'b', 'c', 'd', 'e', 'f'}},
    {"Longer",
     "0123456789abcdefXYZ",
     "0123456789abcdef-other-tail",
     {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'a', 'b', 'c', 'd', 'e', 'f'}},
    // "刷" is 0xCB 0xA2 in GBK: only 0xCB fits.
    {"DoubleByteAtByte15",
     "aaaaaaaaaaaaaaa刷",
     "aaaaaaaaaaaaaaa刷新",
     {'a', 'a', 'a', 'a', 'a', 'a', 'a', 'a', 'a', 'a', 'a', 'a', 'a', 'a', 'a', 0xCB}},
};
INSTANTIATE_TEST_SUITE_P(Passwords, SealPassword, ::testing::ValuesIn(kPasswordCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(KeyText, StartsZeroAndKeepsOnlyTheLastText) {
  KeyText text;
  EXPECT_EQ(PasswordKey{}, text.ReadKey());
  text.Update("a-long-first-password");
  text.Update("short");
  EXPECT_EQ(PasswordKeyFromText("short"), text.ReadKey());
}

// One thread keeps replacing the program-wide key text with one of two passwords while
// another seals under it: every sealed packet is the one sealed under the old or the new
// key, never a mix. The passwords differ in all 16 bytes so a torn key would show.
TEST(KeyText, SealingWhileReplacedSeesOldOrNewKey) {
  const std::string first = "AAAAAAAAAAAAAAAA", second = "bbbbbbbbbbbbbbbb";
  const PasswordKey first_key = PasswordKeyFromText(first);
  const PasswordKey second_key = PasswordKeyFromText(second);
  const Packet plain = SamplePacket(8);
  const Packet sealed_first = Sealed(plain, first_key);
  const Packet sealed_second = Sealed(plain, second_key);

  KeyText::Global().Update(first);
  std::atomic<bool> started{false}, done{false};
  std::thread writer([&] {
    started = true;
    for (int i = 0; i < 200000 && !done.load(std::memory_order_relaxed); ++i)
      KeyText::Global().Update(i % 2 ? first : second);
  });
  while (!started.load()) std::this_thread::yield();
  int seen_first = 0, seen_second = 0, mixed = 0;
  for (int i = 0; i < 3000; ++i) {
    const PasswordKey key = KeyText::Global().ReadKey();
    if (key != first_key && key != second_key) ++mixed;
    Packet p = plain;
    SealPacket(p.data());
    if (p == sealed_first)
      ++seen_first;
    else if (p == sealed_second)
      ++seen_second;
    else
      ++mixed;
  }
  done = true;
  writer.join();
  KeyText::Global().Update("");
  EXPECT_EQ(0, mixed);
  EXPECT_EQ(3000, seen_first + seen_second);
}

// The program-wide variants seal and open under the current key text.
TEST(KeyText, GlobalVariantsUseCurrentText) {
  KeyText::Global().Update("global-pass");
  const Packet plain = SamplePacket(9);
  Packet p = plain;
  SealPacket(p.data());
  EXPECT_EQ(Sealed(plain, PasswordKeyFromText("global-pass")), p);
  EXPECT_EQ(0, OpenPacket(p.data()));
  EXPECT_TRUE(SameRange(plain, p, 16, PACKET_SIZE));
  KeyText::Global().Update("");
}

}  // namespace
}  // namespace linkprobe
