// SM4 with the four-table arrangement: the first and last four rounds compute the round
// function byte-wise (S-box, then L), the 24 middle rounds with T0..T3, one load per byte.
#include "protocol/sm4.h"

#include <array>
#include <cstring>

namespace linkprobe {
namespace {

constexpr uint8_t kSbox[256] = {
    0xd6, 0x90, 0xe9, 0xfe, 0xcc, 0xe1, 0x3d, 0xb7, 0x16, 0xb6, 0x14, 0xc2, 0x28, 0xfb, 0x2c, 0x05,
    0x2b, 0x67, 0x9a, 0x76, 0x2a, 0xbe, 0x04, 0xc3, 0xaa, 0x44, 0x13, 0x26, 0x49, 0x86, 0x06, 0x99,
    0x9c, 0x42, 0x50, 0xf4, 0x91, 0xef, 0x98, 0x7a, 0x33, 0x54, 0x0b, 0x43, 0xed, 0xcf, 0xac, 0x62,
    0xe4, 0xb3, 0x1c, 0xa9, 0xc9, 0x08, 0xe8, 0x95, 0x80, 0xdf, 0x94, 0xfa, 0x75, 0x8f, 0x3f, 0xa6,
    0x47, 0x07, 0xa7, 0xfc, 0xf3, 0x73, 0x17, 0xba, 0x83, 0x59, 0x3c, 0x19, 0xe6, 0x85, 0x4f, 0xa8,
    0x68, 0x6b, 0x81, 0xb2, 0x71, 0x64, 0xda, 0x8b, 0xf8, 0xeb, 0x0f, 0x4b, 0x70, 0x56, 0x9d, 0x35,
    0x1e, 0x24, 0x0e, 0x5e, 0x63, 0x58, 0xd1, 0xa2, 0x25, 0x22, 0x7c, 0x3b, 0x01, 0x21, 0x78, 0x87,
    0xd4, 0x00, 0x46, 0x57, 0x9f, 0xd3, 0x27, 0x52, 0x4c, 0x36, 0x02, 0xe7, 0xa0, 0xc4, 0xc8, 0x9e,
    0xea, 0xbf, 0x8a, 0xd2, 0x40, 0xc7, 0x38, 0xb5, 0xa3, 0xf7, 0xf2, 0xce, 0xf9, 0x61, 0x15, 0xa1,
    0xe0, 0xae, 0x5d, 0xa4, 0x9b, 0x34, 0x1a, 0x55, 0xad, 0x93, 0x32, 0x30, 0xf5, 0x8c, 0xb1, 0xe3,
    0x1d, 0xf6, 0xe2, 0x2e, 0x82, 0x66, 0xca, 0x60, 0xc0, 0x29, 0x23, 0xab, 0x0d, 0x53, 0x4e, 0x6f,
    0xd5, 0xdb, 0x37, 0x45, 0xde, 0xfd, 0x8e, 0x2f, 0x03, 0xff, 0x6a, 0x72, 0x6d, 0x6c, 0x5b, 0x51,
    0x8d, 0x1b, 0xaf, 0x92, 0xbb, 0xdd, 0xbc, 0x7f, 0x11, 0xd9, 0x5c, 0x41, 0x1f, 0x10, 0x5a, 0xd8,
    0x0a, 0xc1, 0x31, 0x88, 0xa5, 0xcd, 0x7b, 0xbd, 0x2d, 0x74, 0xd0, 0x12, 0xb8, 0xe5, 0xb4, 0xb0,
    0x89, 0x69, 0x97, 0x4a, 0x0c, 0x96, 0x77, 0x7e, 0x65, 0xb9, 0xf1, 0x09, 0xc5, 0x6e, 0xc6, 0x84,
    0x18, 0xf0, 0x7d, 0xec, 0x3a, 0xdc, 0x4d, 0x20, 0x79, 0xee, 0x5f, 0x3e, 0xd7, 0xcb, 0x39, 0x48,
};

constexpr uint32_t kFk[4] = {0xa3b1bac6, 0x56aa3350, 0x677d9197, 0xb27022dc};

constexpr uint32_t Rotl(uint32_t x, int n) {
  return (x << n) | (x >> (32 - n));
}

// Linear transform of the round function.
constexpr uint32_t L(uint32_t b) {
  return b ^ Rotl(b, 2) ^ Rotl(b, 10) ^ Rotl(b, 18) ^ Rotl(b, 24);
}

// CK_i byte j = (4i + j) * 7 mod 256, most significant byte first.
constexpr std::array<uint32_t, 32> MakeCk() {
  std::array<uint32_t, 32> ck{};
  for (uint32_t i = 0; i < 32; ++i) {
    uint32_t w = 0;
    for (uint32_t j = 0; j < 4; ++j) w = (w << 8) | (((4 * i + j) * 7) & 0xFF);
    ck[i] = w;
  }
  return ck;
}
constexpr std::array<uint32_t, 32> kCk = MakeCk();

// T_j[x] = L(S[x] << (24 - 8j)).
constexpr std::array<std::array<uint32_t, 256>, 4> MakeTables() {
  std::array<std::array<uint32_t, 256>, 4> t{};
  for (int j = 0; j < 4; ++j)
    for (int x = 0; x < 256; ++x) t[j][x] = L(static_cast<uint32_t>(kSbox[x]) << (24 - 8 * j));
  return t;
}
alignas(64) constexpr std::array<std::array<uint32_t, 256>, 4> kT = MakeTables();

// S + L' of the key expansion in table form: Tk_j[x] = L'(S[x] << (24 - 8j)).
constexpr uint32_t LKey(uint32_t b) {
  return b ^ Rotl(b, 13) ^ Rotl(b, 23);
}
constexpr std::array<std::array<uint32_t, 256>, 4> MakeKeyTables() {
  std::array<std::array<uint32_t, 256>, 4> t{};
  for (int j = 0; j < 4; ++j)
    for (int x = 0; x < 256; ++x) t[j][x] = LKey(static_cast<uint32_t>(kSbox[x]) << (24 - 8 * j));
  return t;
}
alignas(64) constexpr std::array<std::array<uint32_t, 256>, 4> kTk = MakeKeyTables();

inline uint32_t Load32(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | p[3];
}
inline void Store32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

// S-box tables for the byte-wise rounds: kS[j][x] = S[x] << (24 - 8j), so the four S-box
// reads of a word combine with xors and no shifts.
constexpr std::array<std::array<uint32_t, 256>, 4> MakeSboxWords() {
  std::array<std::array<uint32_t, 256>, 4> t{};
  for (int j = 0; j < 4; ++j)
    for (int x = 0; x < 256; ++x) t[j][x] = static_cast<uint32_t>(kSbox[x]) << (24 - 8 * j);
  return t;
}
alignas(64) constexpr std::array<std::array<uint32_t, 256>, 4> kS = MakeSboxWords();

// Keeps the compiler from re-associating the xors around `v`, so that the balanced xor trees
// chosen below survive (left to itself it chains them, one more step per round).
inline uint32_t Pin(uint32_t v) {
#if defined(__GNUC__)
  __asm__("" : "+r"(v));
#endif
  return v;
}

// The same for a byte offset, kept at full register width (a 32-bit value would be
// zero-extended once more before it can index).
inline std::size_t PinOffset(std::size_t v) {
#if defined(__GNUC__)
  __asm__("" : "+r"(v));
#endif
  return v;
}

// Table reads by byte of a word. A load whose address is base + index takes one cycle less
// than base + 4 * index, so the two middle bytes, which need a shift and a mask anyway, are
// extracted as byte offsets (the mask keeps the multiple of 4); the outer two take one
// instruction each (shift, byte move) and use the scaled form. All four reads of a round
// thus arrive together.
using Table = std::array<uint32_t, 256>;

inline uint32_t AtByteOffset(const Table& table, std::size_t offset) {
  return *reinterpret_cast<const uint32_t*>(reinterpret_cast<const unsigned char*>(table.data()) +
                                            offset);
}
inline uint32_t Read0(const Table& t, uint32_t a) {
  return t[a >> 24];
}
inline uint32_t Read1(const Table& t, uint32_t a) {
  return AtByteOffset(t, PinOffset((a >> 14) & 0x3FC));
}
inline uint32_t Read2(const Table& t, uint32_t a) {
  return AtByteOffset(t, PinOffset((a >> 6) & 0x3FC));
}
inline uint32_t Read3(const Table& t, uint32_t a) {
  return t[a & 0xFF];
}

// The rounds form one serial chain: round i needs A_i = X(i+1) ^ X(i+2) ^ X(i+3) ^ rk_i,
// and X(i+4) = X(i) ^ T(A_i). Written so, every round puts three xors on the chain before
// its table reads and more after them. Instead each round carries A itself: with
// v = X(i+2) ^ X(i+3) ^ rk_(i+1) and u = X(i) ^ v, both ready early,
//   A_(i+1) = T(A_i) ^ u   and   X(i+4) = A_(i+1) ^ v.
// The round functions below therefore return T(a) ^ u, as a balanced xor tree over the four
// table reads and u; the chain per round is byte extraction, table read, three xors.

// Round function, byte-wise form (outer rounds): four S-box reads assembled into a word
// B = tau(a), then L(B) = B ^ (B <<< 2) ^ (B <<< 10) ^ (B <<< 18) ^ (B <<< 24); returns
// L(B) ^ u.
inline uint32_t TSlow(uint32_t a, uint32_t u) {
  const uint32_t b =
      Pin(Read0(kS[0], a) ^ Read3(kS[3], a)) ^ Pin(Read2(kS[2], a) ^ Read1(kS[1], a));
  return Pin(Pin(b ^ u) ^ Pin(Rotl(b, 2) ^ Rotl(b, 10))) ^ Pin(Rotl(b, 18) ^ Rotl(b, 24));
}

// Round function in table form with tables t: t[0][a0] ^ t[1][a1] ^ t[2][a2] ^ t[3][a3] ^ u.
inline uint32_t TTable(const std::array<Table, 4>& t, uint32_t a, uint32_t u) {
  return Pin(Pin(u ^ Read0(t[0], a)) ^ Pin(Read3(t[3], a) ^ Read2(t[2], a))) ^ Read1(t[1], a);
}

// Middle rounds: T(a) ^ u with T0..T3.
inline uint32_t TFast(uint32_t a, uint32_t u) {
  return TTable(kT, a, u);
}

// Key expansion round function: L'(tau(a)) ^ u.
inline uint32_t TKey(uint32_t a, uint32_t u) {
  return TTable(kTk, a, u);
}

// One round on state (x0, x1, x2, x3) with `a` = A of this round; `next_key` is the round
// key of the following round. Afterwards x0 holds X(i+4) and `a` the next round's A.
#define LINKPROBE_SM4_ROUND(F, x0, x1, x2, x3, next_key) \
  do {                                                   \
    const uint32_t v = Pin(x2 ^ x3 ^ (next_key));        \
    a = F(a, x0 ^ v);                                    \
    x0 = a ^ v;                                          \
  } while (0)

// Four rounds on the state (x0, x1, x2, x3, a); key(r) gives the round key of round r.
#define LINKPROBE_SM4_FOUR(F, x0, x1, x2, x3, key, r)   \
  LINKPROBE_SM4_ROUND(F, x0, x1, x2, x3, key((r) + 1)); \
  LINKPROBE_SM4_ROUND(F, x1, x2, x3, x0, key((r) + 2)); \
  LINKPROBE_SM4_ROUND(F, x2, x3, x0, x1, key((r) + 3)); \
  LINKPROBE_SM4_ROUND(F, x3, x0, x1, x2, key((r) + 4))

#if defined(__GNUC__)
#define LINKPROBE_SM4_INLINE inline __attribute__((always_inline))
#else
#define LINKPROBE_SM4_INLINE inline
#endif

// 32 rounds with round keys rk[first], rk[first + step], ...; step is +1 or -1. On entry
// (x0, x1, x2, x3) = X0..X3; on return they hold the output words X35, X34, X33, X32.
template <int kStep>
LINKPROBE_SM4_INLINE void CryptWords(const uint32_t* rk, uint32_t& x0, uint32_t& x1, uint32_t& x2,
                                     uint32_t& x3) {
  constexpr int kFirst = kStep > 0 ? 0 : 31;
  auto key = [rk](int round) { return round < 32 ? rk[kFirst + kStep * round] : 0u; };
  uint32_t a = x1 ^ x2 ^ x3 ^ key(0);
  LINKPROBE_SM4_FOUR(TSlow, x0, x1, x2, x3, key, 0);
  LINKPROBE_SM4_FOUR(TFast, x0, x1, x2, x3, key, 4);
  LINKPROBE_SM4_FOUR(TFast, x0, x1, x2, x3, key, 8);
  LINKPROBE_SM4_FOUR(TFast, x0, x1, x2, x3, key, 12);
  LINKPROBE_SM4_FOUR(TFast, x0, x1, x2, x3, key, 16);
  LINKPROBE_SM4_FOUR(TFast, x0, x1, x2, x3, key, 20);
  LINKPROBE_SM4_FOUR(TFast, x0, x1, x2, x3, key, 24);
  LINKPROBE_SM4_FOUR(TSlow, x0, x1, x2, x3, key, 28);
  const uint32_t y0 = x3, y1 = x2;
  x3 = x0;
  x2 = x1;
  x1 = y1;
  x0 = y0;
}

template <int kStep>
LINKPROBE_SM4_INLINE void Crypt(const uint32_t* rk, const uint8_t* in, uint8_t* out) {
  uint32_t x0 = Load32(in), x1 = Load32(in + 4), x2 = Load32(in + 8), x3 = Load32(in + 12);
  CryptWords<kStep>(rk, x0, x1, x2, x3);
  // All input words were read above, so in-place use is safe.
  Store32(out, x0);
  Store32(out + 4, x1);
  Store32(out + 8, x2);
  Store32(out + 12, x3);
}

// Decryption of kLanes independent blocks with their rounds interleaved: the rounds of one
// block form a serial chain, so the processor overlaps the chains of the other lanes.
template <int kLanes>
inline void DecryptLanes(const uint32_t* rk, const uint8_t* in, uint8_t* out) {
  uint32_t x[4][kLanes];
#pragma GCC unroll 8
  for (int l = 0; l < kLanes; ++l)
    for (int w = 0; w < 4; ++w) x[w][l] = Load32(in + 16 * l + 4 * w);
  auto round = [&x](auto f, int i, uint32_t k) {
    const int o = i & 3;
#pragma GCC unroll 8
    for (int l = 0; l < kLanes; ++l)
      x[o][l] ^= f(x[(o + 1) & 3][l] ^ x[(o + 2) & 3][l] ^ x[(o + 3) & 3][l] ^ k, 0u);
  };
#pragma GCC unroll 4
  for (int i = 0; i < 4; ++i) round(TSlow, i, rk[31 - i]);
#pragma GCC unroll 24
  for (int i = 4; i < 28; ++i) round(TFast, i, rk[31 - i]);
#pragma GCC unroll 4
  for (int i = 28; i < 32; ++i) round(TSlow, i, rk[31 - i]);
#pragma GCC unroll 8
  for (int l = 0; l < kLanes; ++l)
    for (int w = 0; w < 4; ++w) Store32(out + 16 * l + 4 * w, x[3 - w][l]);
}

}  // namespace

// The expansion keeps its four words in the same ring form as the block rounds, with the
// table form of S and L' in every round.
#define LINKPROBE_SM4_EXPAND_FOUR(rk, r)                  \
  LINKPROBE_SM4_ROUND(TKey, k0, k1, k2, k3, ck((r) + 1)); \
  rk[(r)] = k0;                                           \
  LINKPROBE_SM4_ROUND(TKey, k1, k2, k3, k0, ck((r) + 2)); \
  rk[(r) + 1] = k1;                                       \
  LINKPROBE_SM4_ROUND(TKey, k2, k3, k0, k1, ck((r) + 3)); \
  rk[(r) + 2] = k2;                                       \
  LINKPROBE_SM4_ROUND(TKey, k3, k0, k1, k2, ck((r) + 4)); \
  rk[(r) + 3] = k3

int32_t Sm4ExpandKey(const uint8_t key[16], Sm4RoundKeys* round_keys) {
  uint32_t k0 = Load32(key) ^ kFk[0], k1 = Load32(key + 4) ^ kFk[1];
  uint32_t k2 = Load32(key + 8) ^ kFk[2], k3 = Load32(key + 12) ^ kFk[3];
  uint32_t a = k1 ^ k2 ^ k3 ^ kCk[0];
  auto ck = [](int i) { return i < 32 ? kCk[i] : 0u; };
  uint32_t* rk = round_keys->rk;
  LINKPROBE_SM4_EXPAND_FOUR(rk, 0);
  LINKPROBE_SM4_EXPAND_FOUR(rk, 4);
  LINKPROBE_SM4_EXPAND_FOUR(rk, 8);
  LINKPROBE_SM4_EXPAND_FOUR(rk, 12);
  LINKPROBE_SM4_EXPAND_FOUR(rk, 16);
  LINKPROBE_SM4_EXPAND_FOUR(rk, 20);
  LINKPROBE_SM4_EXPAND_FOUR(rk, 24);
  LINKPROBE_SM4_EXPAND_FOUR(rk, 28);
  return 1;
}

void Sm4ExpandKeyAndEncrypt(const uint8_t cipher_key[16], const uint8_t input[16],
                            uint8_t output[16], Sm4RoundKeys* round_keys) {
  // Encryption round r needs rk_r, and for its look-ahead rk_(r+1): the expansion runs one
  // group of four rounds ahead, and the two chains overlap.
  uint32_t k0 = Load32(cipher_key) ^ kFk[0], k1 = Load32(cipher_key + 4) ^ kFk[1];
  uint32_t k2 = Load32(cipher_key + 8) ^ kFk[2], k3 = Load32(cipher_key + 12) ^ kFk[3];
  uint32_t ka = k1 ^ k2 ^ k3 ^ kCk[0];
  auto ck = [](int i) { return i < 32 ? kCk[i] : 0u; };
  uint32_t x0 = Load32(input), x1 = Load32(input + 4);
  uint32_t x2 = Load32(input + 8), x3 = Load32(input + 12);
  uint32_t* rk = round_keys->rk;
  auto key = [rk](int round) { return round < 32 ? rk[round] : 0u; };
  uint32_t xa;
  {
    uint32_t& a = ka;
    LINKPROBE_SM4_EXPAND_FOUR(rk, 0);
  }
  xa = x1 ^ x2 ^ x3 ^ rk[0];
#define LINKPROBE_SM4_STEP(F, r)                   \
  {                                                \
    uint32_t& a = ka;                              \
    LINKPROBE_SM4_EXPAND_FOUR(rk, (r) + 4);        \
  }                                                \
  {                                                \
    uint32_t& a = xa;                              \
    LINKPROBE_SM4_FOUR(F, x0, x1, x2, x3, key, r); \
  }
  LINKPROBE_SM4_STEP(TSlow, 0);
  LINKPROBE_SM4_STEP(TFast, 4);
  LINKPROBE_SM4_STEP(TFast, 8);
  LINKPROBE_SM4_STEP(TFast, 12);
  LINKPROBE_SM4_STEP(TFast, 16);
  LINKPROBE_SM4_STEP(TFast, 20);
  LINKPROBE_SM4_STEP(TFast, 24);
#undef LINKPROBE_SM4_STEP
  {
    uint32_t& a = xa;
    LINKPROBE_SM4_FOUR(TSlow, x0, x1, x2, x3, key, 28);
  }
  Store32(output, x3);
  Store32(output + 4, x2);
  Store32(output + 8, x1);
  Store32(output + 12, x0);
}

void Sm4EncryptBlock(const Sm4RoundKeys& round_keys, const uint8_t input[16], uint8_t output[16]) {
  Crypt<1>(round_keys.rk, input, output);
}

void Sm4DecryptBlock(const Sm4RoundKeys& round_keys, const uint8_t input[16], uint8_t output[16]) {
  Crypt<-1>(round_keys.rk, input, output);
}

void Sm4EncryptCbc(const Sm4RoundKeys& round_keys, const uint8_t iv[16], const uint8_t* input,
                   uint8_t* output, int count) {
  // The chaining value stays in registers from one block to the next.
  uint32_t c0 = Load32(iv), c1 = Load32(iv + 4), c2 = Load32(iv + 8), c3 = Load32(iv + 12);
  for (int k = 0; k < count; ++k, input += 16, output += 16) {
    c0 ^= Load32(input);
    c1 ^= Load32(input + 4);
    c2 ^= Load32(input + 8);
    c3 ^= Load32(input + 12);
    CryptWords<1>(round_keys.rk, c0, c1, c2, c3);
    Store32(output, c0);
    Store32(output + 4, c1);
    Store32(output + 8, c2);
    Store32(output + 12, c3);
  }
}

void Sm4DecryptBlocks(const Sm4RoundKeys& round_keys, const uint8_t* input, uint8_t* output,
                      int count) {
  int i = 0;
  for (; i + 4 <= count; i += 4) DecryptLanes<4>(round_keys.rk, input + 16 * i, output + 16 * i);
  for (; i < count; ++i) Crypt<-1>(round_keys.rk, input + 16 * i, output + 16 * i);
}

}  // namespace linkprobe
