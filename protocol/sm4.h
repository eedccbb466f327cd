// SM4 block cipher (128-bit key and block, 32 rounds): key expansion and single-block
// encryption and decryption. No allocation and no state between calls.
#pragma once

#include <cstdint>

namespace linkprobe {

struct Sm4RoundKeys {
  uint32_t rk[32];
};

// Fills `round_keys` with the 32 round keys of `key`. Always returns 1.
int32_t Sm4ExpandKey(const uint8_t key[16], Sm4RoundKeys* round_keys);

// `input` and `output` may point at the same 16 bytes.
void Sm4EncryptBlock(const Sm4RoundKeys& round_keys, const uint8_t input[16], uint8_t output[16]);
void Sm4DecryptBlock(const Sm4RoundKeys& round_keys, const uint8_t input[16], uint8_t output[16]);

// Sm4ExpandKey of `key` and Sm4EncryptBlock of `input` under it, in one pass whose two
// round chains overlap; same results as the two calls. `input` and `output` may be the same.
void Sm4ExpandKeyAndEncrypt(const uint8_t key[16], const uint8_t input[16], uint8_t output[16],
                            Sm4RoundKeys* round_keys);

// CBC encryption of `count` blocks (any count >= 0) with initial value `iv`: block k of
// `output` is the encryption of block k of `input` xor the previous output block (`iv` for
// the first). In place allowed; `iv` may be any 16 bytes outside the blocks being written
// before it is read (it is read first). Same results as block by block with Sm4EncryptBlock.
void Sm4EncryptCbc(const Sm4RoundKeys& round_keys, const uint8_t iv[16], const uint8_t* input,
                   uint8_t* output, int count);

// Decrypts `count` independent blocks (any count >= 0; in place allowed) with their rounds
// interleaved, so the serial dependency chains of several blocks overlap. Same results as block by
// block.
void Sm4DecryptBlocks(const Sm4RoundKeys& round_keys, const uint8_t* input, uint8_t* output,
                      int count);

}  // namespace linkprobe
