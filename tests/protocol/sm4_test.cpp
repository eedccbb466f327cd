// SM4: the worked examples of GB/T 32907-2016, in-place use, interleaved decryption, and a
// randomized cross-check against OpenSSL's SM4.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <ostream>
#include <random>
#include <vector>

#include "openssl_sm4.h"
#include "protocol/sm4.h"

namespace linkprobe {
namespace {

using Block = std::array<uint8_t, 16>;

// GB/T 32907-2016, Appendix A: key and plaintext of both examples, the round keys of that
// key, the ciphertext after one encryption and after 1,000,000 repeated encryptions.
constexpr Block kExampleKey = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef,
                               0xfe, 0xdc, 0xba, 0x98, 0x76, 0x54, 0x32, 0x10};
constexpr Block kExamplePlain = kExampleKey;
constexpr uint32_t kExampleRoundKeys[32] = {
    0xf12186f9, 0x41662b61, 0x5a6ab19a, 0x7ba92077, 0x367360f4, 0x776a0c61, 0xb6bb89b3, 0x24763151,
    0xa520307c, 0xb7584dbd, 0xc30753ed, 0x7ee55b57, 0x6988608c, 0x30d895b7, 0x44ba14af, 0x104495a1,
    0xd120b428, 0x73b55fa3, 0xcc874966, 0x92244439, 0xe89e641f, 0x98ca015a, 0xc7159060, 0x99e1fd2e,
    0xb79bd80c, 0x1d2115b0, 0x0e228aeb, 0xf1780c81, 0x428d3654, 0x62293496, 0x01cf72e5, 0x9124a012};

struct Example {
  const char* name;
  int repetitions;
  Block cipher;
};
void PrintTo(const Example& c, std::ostream* os) {
  *os << c.name;
}
const Example kExamples[] = {
    {"single",
     1,
     {0x68, 0x1e, 0xdf, 0x34, 0xd2, 0x06, 0x96, 0x5e, 0x86, 0xb3, 0xe9, 0x4f, 0x53, 0x6e, 0x42,
      0x46}},
    {"million",
     1000000,
     {0x59, 0x52, 0x98, 0xc7, 0xc6, 0xfd, 0x27, 0x1f, 0x04, 0x02, 0xf8, 0x04, 0xc3, 0x3d, 0x3f,
      0x66}},
};

Sm4RoundKeys Expand(const Block& key) {
  Sm4RoundKeys rk;
  EXPECT_EQ(1, Sm4ExpandKey(key.data(), &rk));
  return rk;
}

TEST(Sm4, ExampleRoundKeys) {
  const Sm4RoundKeys rk = Expand(kExampleKey);
  for (int i = 0; i < 32; ++i) EXPECT_EQ(kExampleRoundKeys[i], rk.rk[i]) << "rk" << i;
}

class Sm4Example : public ::testing::TestWithParam<Example> {};

// Encrypting the plaintext n times (in place) gives the listed block; decrypting it n times
// (separate buffers) gives the plaintext back.
TEST_P(Sm4Example, EncryptsAndDecrypts) {
  const Example& ex = GetParam();
  const Sm4RoundKeys rk = Expand(kExampleKey);
  Block x = kExamplePlain;
  for (int i = 0; i < ex.repetitions; ++i) Sm4EncryptBlock(rk, x.data(), x.data());
  EXPECT_EQ(ex.cipher, x);
  Block y{};
  for (int i = 0; i < ex.repetitions; ++i) {
    Sm4DecryptBlock(rk, x.data(), y.data());
    x = y;
  }
  EXPECT_EQ(kExamplePlain, x);
}

INSTANTIATE_TEST_SUITE_P(GbT32907, Sm4Example, ::testing::ValuesIn(kExamples),
                         [](const auto& info) { return std::string(info.param.name); });

// In-place and separate-buffer results agree, in both directions, for the zero key too.
TEST(Sm4, InPlaceEqualsSeparateBuffers) {
  std::mt19937 rng(7);
  for (int round = 0; round < 64; ++round) {
    Block key{}, in;
    if (round > 0)
      for (auto& b : key) b = static_cast<uint8_t>(rng());
    for (auto& b : in) b = static_cast<uint8_t>(rng());
    const Sm4RoundKeys rk = Expand(key);
    Block enc, dec, enc_inplace = in, dec_inplace = in;
    Sm4EncryptBlock(rk, in.data(), enc.data());
    Sm4DecryptBlock(rk, in.data(), dec.data());
    Sm4EncryptBlock(rk, enc_inplace.data(), enc_inplace.data());
    Sm4DecryptBlock(rk, dec_inplace.data(), dec_inplace.data());
    EXPECT_EQ(enc, enc_inplace);
    EXPECT_EQ(dec, dec_inplace);
    EXPECT_NE(in, enc);
  }
}

// The interleaved decryption gives block-by-block results for every count, in place or not.
TEST(Sm4, DecryptBlocksEqualsBlockByBlock) {
  std::mt19937 rng(11);
  Block key;
  for (auto& b : key) b = static_cast<uint8_t>(rng());
  const Sm4RoundKeys rk = Expand(key);
  std::vector<uint8_t> in(256);
  for (auto& b : in) b = static_cast<uint8_t>(rng());
  for (int count = 0; count <= 16; ++count) {
    std::vector<uint8_t> expected(in), separate(256, 0xA5), inplace(in);
    for (int k = 0; k < count; ++k) Sm4DecryptBlock(rk, &in[16 * k], &expected[16 * k]);
    Sm4DecryptBlocks(rk, in.data(), separate.data(), count);
    Sm4DecryptBlocks(rk, inplace.data(), inplace.data(), count);
    for (int i = 16 * count; i < 256; ++i) expected[i] = 0xA5;  // untouched beyond count
    EXPECT_EQ(expected, separate) << "count " << count;
    expected.assign(in.begin(), in.end());
    for (int k = 0; k < count; ++k) Sm4DecryptBlock(rk, &in[16 * k], &expected[16 * k]);
    EXPECT_EQ(expected, inplace) << "count " << count;
  }
}

// CBC encryption keeps the chain in registers; it must equal xor-then-encrypt block by
// block for every count, in place or not, with a non-zero initial value.
TEST(Sm4, EncryptCbcEqualsBlockByBlock) {
  std::mt19937 rng(12);
  Block key, iv;
  for (auto& b : key) b = static_cast<uint8_t>(rng());
  for (auto& b : iv) b = static_cast<uint8_t>(rng());
  const Sm4RoundKeys rk = Expand(key);
  std::vector<uint8_t> in(256);
  for (auto& b : in) b = static_cast<uint8_t>(rng());
  for (int count = 0; count <= 16; ++count) {
    std::vector<uint8_t> expected(256, 0xA5);
    const uint8_t* chain = iv.data();
    for (int k = 0; k < count; ++k) {
      uint8_t block[16];
      for (int i = 0; i < 16; ++i) block[i] = static_cast<uint8_t>(in[16 * k + i] ^ chain[i]);
      Sm4EncryptBlock(rk, block, &expected[16 * k]);
      chain = &expected[16 * k];
    }
    std::vector<uint8_t> separate(256, 0xA5), inplace(in);
    Sm4EncryptCbc(rk, iv.data(), in.data(), separate.data(), count);
    Sm4EncryptCbc(rk, iv.data(), inplace.data(), inplace.data(), count);
    EXPECT_EQ(expected, separate) << "count " << count;
    for (int i = 16 * count; i < 256; ++i) expected[i] = in[i];
    EXPECT_EQ(expected, inplace) << "count " << count;
  }
}

// Random keys and blocks against OpenSSL's SM4-ECB, both directions; the all-zero key is
// an ordinary key.
TEST(Sm4, MatchesOpenSsl) {
  std::mt19937 rng(2024);
  for (int round = 0; round < 200; ++round) {
    Block key{};
    if (round > 0)
      for (auto& b : key) b = static_cast<uint8_t>(rng());
    uint8_t in[64], ours[64], theirs[64];
    for (auto& b : in) b = static_cast<uint8_t>(rng());
    const Sm4RoundKeys rk = Expand(key);
    for (bool encrypt : {true, false}) {
      for (int k = 0; k < 4; ++k) {
        if (encrypt)
          Sm4EncryptBlock(rk, in + 16 * k, ours + 16 * k);
        else
          Sm4DecryptBlock(rk, in + 16 * k, ours + 16 * k);
      }
      testing::OpenSslSm4Ecb(key.data(), in, theirs, 4, encrypt);
      ASSERT_EQ(0, std::memcmp(ours, theirs, sizeof ours))
          << (encrypt ? "encrypt" : "decrypt") << " round " << round;
    }
  }
}

}  // namespace
}  // namespace linkprobe
