// Reference SM4 and packet sealing built on OpenSSL's libcrypto, used by the tests as an
// oracle that shares no code with the protocol library.
#pragma once

#include <cstdint>

namespace linkprobe::testing {

// SM4-ECB of `blocks` 16-byte blocks under `key`, encrypting or decrypting.
void OpenSslSm4Ecb(const uint8_t key[16], const uint8_t* in, uint8_t* out, int blocks,
                   bool encrypt);

// The sealing construction: sealing key = E_pk(0); payload (bytes 32..287) enciphered with
// SM4-CBC under it, zero IV; bytes 0..15 = E(last ciphertext block xor bytes 16..31).
void OpenSslSeal(const uint8_t password_key[16], uint8_t packet[288]);

// The inverse: deciphers bytes 32..287 in place and returns whether bytes 0..15 hold the tag.
bool OpenSslOpen(const uint8_t password_key[16], uint8_t packet[288]);

}  // namespace linkprobe::testing
