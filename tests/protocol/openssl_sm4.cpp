// OpenSSL-based reference implementation of SM4 and of the sealing construction.
#include "openssl_sm4.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace linkprobe::testing {
namespace {

// Runs every SM4 operation through one OpenSSL helper that either fills the output completely or
// aborts the process. Sealing and opening both derive the sealing key from the password key first,
// then combine a CBC pass over the 256 payload bytes with a one-block tag. The tag covers
// ciphertext, so sealing enciphers before tagging and opening tags before deciphering.
struct CtxDeleter {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};

void Crypt(const EVP_CIPHER* cipher, const uint8_t key[16], const uint8_t iv[16], const uint8_t* in,
           uint8_t* out, int bytes, bool encrypt) {
  std::unique_ptr<EVP_CIPHER_CTX, CtxDeleter> ctx(EVP_CIPHER_CTX_new());
  int len = 0, tail = 0;
  // With padding off, output length equals input length; left on, encryption would append a block
  // and break the len + tail check. `bytes` must be a multiple of 16, or the final call fails.
  if (!ctx || EVP_CipherInit_ex(ctx.get(), cipher, nullptr, key, iv, encrypt ? 1 : 0) != 1 ||
      EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1 ||
      EVP_CipherUpdate(ctx.get(), out, &len, in, bytes) != 1 ||
      EVP_CipherFinal_ex(ctx.get(), out + len, &tail) != 1 || len + tail != bytes) {
    std::abort();  // the oracle itself failed; no result would mean anything
  }
}

void SealingKey(const uint8_t password_key[16], uint8_t sealing_key[16]) {
  const uint8_t zero[16] = {};
  Crypt(EVP_sm4_ecb(), password_key, nullptr, zero, sealing_key, 16, true);
}

void Tag(const uint8_t sealing_key[16], const uint8_t* packet, const uint8_t last[16],
         uint8_t tag[16]) {
  uint8_t block[16];
  for (int i = 0; i < 16; ++i) block[i] = last[i] ^ packet[16 + i];
  Crypt(EVP_sm4_ecb(), sealing_key, nullptr, block, tag, 16, true);
}

}  // namespace

void OpenSslSm4Ecb(const uint8_t key[16], const uint8_t* in, uint8_t* out, int blocks,
                   bool encrypt) {
  Crypt(EVP_sm4_ecb(), key, nullptr, in, out, 16 * blocks, encrypt);
}

void OpenSslSeal(const uint8_t password_key[16], uint8_t packet[288]) {
  uint8_t sealing_key[16];
  SealingKey(password_key, sealing_key);
  const uint8_t iv[16] = {};
  uint8_t cipher[256];
  Crypt(EVP_sm4_cbc(), sealing_key, iv, packet + 32, cipher, 256, true);
  std::memcpy(packet + 32, cipher, 256);
  // Reads the last ciphertext block, so the copy above must come first.
  Tag(sealing_key, packet, packet + 272, packet);
}

bool OpenSslOpen(const uint8_t password_key[16], uint8_t packet[288]) {
  uint8_t sealing_key[16], tag[16], plain[256];
  SealingKey(password_key, sealing_key);
  Tag(sealing_key, packet, packet + 272, tag);
  const uint8_t iv[16] = {};
  Crypt(EVP_sm4_cbc(), sealing_key, iv, packet + 32, plain, 256, false);
  // The payload is replaced even when the tag comparison below returns false.
  std::memcpy(packet + 32, plain, 256);
  return CRYPTO_memcmp(tag, packet, 16) == 0;
}

}  // namespace linkprobe::testing
