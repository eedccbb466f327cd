// Benchmarks of the protocol core: SM4 key expansion and block encryption, packet sealing
// and opening, each next to the same work done with OpenSSL's libcrypto SM4 through EVP.
// Each OpenSSL benchmark is named like its counterpart with "OpenSSL_" after "BM_"; after
// the run a summary prints the time per operation of both and the ratio ours/OpenSSL.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "protocol/packet.h"
#include "protocol/seal.h"
#include "protocol/sm4.h"

namespace {

using linkprobe::PACKET_SIZE;
using linkprobe::PasswordKey;

// Counts operations (blocks, keys, packets) so that items_per_second gives the time per
// operation; the ratio summary at the end reads it.
void SetPerOp(benchmark::State& state, int64_t ops_per_iteration) {
  state.SetItemsProcessed(state.iterations() * ops_per_iteration);
}

struct EvpCtxDeleter {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using EvpCtx = std::unique_ptr<EVP_CIPHER_CTX, EvpCtxDeleter>;

EvpCtx NewCtx() {
  return EvpCtx(EVP_CIPHER_CTX_new());
}

void FillPacket(uint8_t* packet) {
  for (std::size_t i = 0; i < PACKET_SIZE; ++i) packet[i] = static_cast<uint8_t>(i * 37 + 11);
}

const PasswordKey kPassword = linkprobe::PasswordKeyFromText("bench-password");

// ---------------------------------------------------------------------------------------
// Key expansion.

void BM_Sm4ExpandKey(benchmark::State& state) {
  uint8_t key[16];
  std::memcpy(key, kPassword.data(), 16);
  linkprobe::Sm4RoundKeys rk;
  for (auto _ : state) {
    linkprobe::Sm4ExpandKey(key, &rk);
    benchmark::DoNotOptimize(rk);
    key[0] = static_cast<uint8_t>(rk.rk[31]);  // next key depends on this schedule
  }
  SetPerOp(state, 1);
}
BENCHMARK(BM_Sm4ExpandKey);

void BM_OpenSSL_Sm4ExpandKey(benchmark::State& state) {
  EvpCtx ctx = NewCtx();
  EVP_EncryptInit_ex(ctx.get(), EVP_sm4_ecb(), nullptr, kPassword.data(), nullptr);
  uint8_t key[16];
  std::memcpy(key, kPassword.data(), 16);
  for (auto _ : state) {
    EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key, nullptr);
    benchmark::ClobberMemory();
    ++key[0];
  }
  SetPerOp(state, 1);
}
BENCHMARK(BM_OpenSSL_Sm4ExpandKey);

// ---------------------------------------------------------------------------------------
// One block: the 16 blocks of a 256-byte buffer, each enciphered independently (ECB), time
// reported per block.

void BM_Sm4EncryptBlock(benchmark::State& state) {
  linkprobe::Sm4RoundKeys rk;
  linkprobe::Sm4ExpandKey(kPassword.data(), &rk);
  uint8_t in[256], out[256];
  for (int i = 0; i < 256; ++i) in[i] = static_cast<uint8_t>(i);
  for (auto _ : state) {
    for (int b = 0; b < 16; ++b) linkprobe::Sm4EncryptBlock(rk, in + 16 * b, out + 16 * b);
    benchmark::DoNotOptimize(out);
    benchmark::ClobberMemory();
  }
  SetPerOp(state, 16);
}
BENCHMARK(BM_Sm4EncryptBlock);

void BM_OpenSSL_Sm4EncryptBlock(benchmark::State& state) {
  EvpCtx ctx = NewCtx();
  EVP_EncryptInit_ex(ctx.get(), EVP_sm4_ecb(), nullptr, kPassword.data(), nullptr);
  EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
  uint8_t in[256], out[256];
  for (int i = 0; i < 256; ++i) in[i] = static_cast<uint8_t>(i);
  int len = 0;
  for (auto _ : state) {
    EVP_EncryptUpdate(ctx.get(), out, &len, in, 256);
    benchmark::DoNotOptimize(out);
    benchmark::ClobberMemory();
  }
  SetPerOp(state, 16);
}
BENCHMARK(BM_OpenSSL_Sm4EncryptBlock);

// ---------------------------------------------------------------------------------------
// Sealing and opening.

void BM_SealPacket(benchmark::State& state) {
  uint8_t packet[PACKET_SIZE];
  FillPacket(packet);
  for (auto _ : state) {
    linkprobe::SealPacket(packet, kPassword);
    benchmark::DoNotOptimize(packet);
    benchmark::ClobberMemory();
  }
  SetPerOp(state, 1);
}
BENCHMARK(BM_SealPacket);

// The sealing construction on EVP: an ECB context re-keyed with the password key gives the
// sealing key E_pk(0); a CBC context re-keyed with the sealing key and a zero IV enciphers
// the payload, and then header bytes 16..31 as one more CBC block, whose output is the tag
// E(Q15 xor H).
struct OpenSslSealer {
  EvpCtx ecb = NewCtx();
  EvpCtx cbc = NewCtx();
  OpenSslSealer() {
    EVP_EncryptInit_ex(ecb.get(), EVP_sm4_ecb(), nullptr, kPassword.data(), nullptr);
    EVP_CIPHER_CTX_set_padding(ecb.get(), 0);
    const uint8_t iv[16] = {};
    EVP_EncryptInit_ex(cbc.get(), EVP_sm4_cbc(), nullptr, kPassword.data(), iv);
    EVP_CIPHER_CTX_set_padding(cbc.get(), 0);
  }
  void Seal(uint8_t* packet, const PasswordKey& password) {
    static const uint8_t kZero[16] = {};
    uint8_t sealing_key[16];
    int len = 0;
    EVP_EncryptInit_ex(ecb.get(), nullptr, nullptr, password.data(), nullptr);
    EVP_EncryptUpdate(ecb.get(), sealing_key, &len, kZero, 16);
    EVP_EncryptInit_ex(cbc.get(), nullptr, nullptr, sealing_key, kZero);
    EVP_EncryptUpdate(cbc.get(), packet + 32, &len, packet + 32, 256);
    uint8_t header[16];
    std::memcpy(header, packet + 16, 16);
    EVP_EncryptUpdate(cbc.get(), packet, &len, header, 16);
  }
};

void BM_OpenSSL_SealPacket(benchmark::State& state) {
  OpenSslSealer sealer;
  uint8_t packet[PACKET_SIZE];
  FillPacket(packet);
  for (auto _ : state) {
    sealer.Seal(packet, kPassword);
    benchmark::DoNotOptimize(packet);
    benchmark::ClobberMemory();
  }
  SetPerOp(state, 1);
}
BENCHMARK(BM_OpenSSL_SealPacket);

void BM_OpenPacket(benchmark::State& state) {
  uint8_t sealed[PACKET_SIZE], packet[PACKET_SIZE];
  FillPacket(sealed);
  linkprobe::SealPacket(sealed, kPassword);
  int32_t failures = 0;
  for (auto _ : state) {
    std::memcpy(packet, sealed, PACKET_SIZE);
    failures += linkprobe::OpenPacket(packet, kPassword) != 0;
    benchmark::DoNotOptimize(packet);
    benchmark::ClobberMemory();
  }
  if (failures != 0) state.SkipWithError("OpenPacket rejected a sealed packet");
  SetPerOp(state, 1);
}
BENCHMARK(BM_OpenPacket);

// Opening on EVP: the ECB context gives the sealing key and, re-keyed with it, the expected
// tag E(C15 xor H); the CBC decryption context re-keyed with the sealing key and a zero IV
// deciphers the payload. Constant-time tag comparison with CRYPTO_memcmp.
struct OpenSslOpener {
  EvpCtx ecb = NewCtx();
  EvpCtx cbc = NewCtx();
  OpenSslOpener() {
    EVP_EncryptInit_ex(ecb.get(), EVP_sm4_ecb(), nullptr, kPassword.data(), nullptr);
    EVP_CIPHER_CTX_set_padding(ecb.get(), 0);
    const uint8_t iv[16] = {};
    EVP_DecryptInit_ex(cbc.get(), EVP_sm4_cbc(), nullptr, kPassword.data(), iv);
    EVP_CIPHER_CTX_set_padding(cbc.get(), 0);
  }
  int32_t Open(uint8_t* packet, const PasswordKey& password) {
    static const uint8_t kZero[16] = {};
    uint8_t sealing_key[16];
    int len = 0;
    EVP_EncryptInit_ex(ecb.get(), nullptr, nullptr, password.data(), nullptr);
    EVP_EncryptUpdate(ecb.get(), sealing_key, &len, kZero, 16);
    uint8_t block[16], tag[16];
    for (int i = 0; i < 16; ++i) block[i] = packet[272 + i] ^ packet[16 + i];
    EVP_EncryptInit_ex(ecb.get(), nullptr, nullptr, sealing_key, nullptr);
    EVP_EncryptUpdate(ecb.get(), tag, &len, block, 16);
    EVP_DecryptInit_ex(cbc.get(), nullptr, nullptr, sealing_key, kZero);
    EVP_DecryptUpdate(cbc.get(), packet + 32, &len, packet + 32, 256);
    return CRYPTO_memcmp(tag, packet, 16) == 0 ? 0 : -1;
  }
};

void BM_OpenSSL_OpenPacket(benchmark::State& state) {
  OpenSslOpener opener;
  uint8_t sealed[PACKET_SIZE], packet[PACKET_SIZE];
  FillPacket(sealed);
  linkprobe::SealPacket(sealed, kPassword);
  int32_t failures = 0;
  for (auto _ : state) {
    std::memcpy(packet, sealed, PACKET_SIZE);
    failures += opener.Open(packet, kPassword) != 0;
    benchmark::DoNotOptimize(packet);
    benchmark::ClobberMemory();
  }
  if (failures != 0) state.SkipWithError("OpenSSL opening rejected a sealed packet");
  SetPerOp(state, 1);
}
BENCHMARK(BM_OpenSSL_OpenPacket);

// ---------------------------------------------------------------------------------------
// Ratio summary.

// Console output as usual, and the time per operation of every run kept for the summary (the median
// when repetitions are asked for).
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      const auto it = run.counters.find("items_per_second");
      if (it == run.counters.end() || run.error_occurred) continue;
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median") continue;
      if (it->second.value > 0) per_op_[run.run_name.function_name] = 1e9 / it->second.value;
    }
    ConsoleReporter::ReportRuns(runs);
  }

  void PrintSummary(std::ostream& out) const {
    bool header = false;
    for (const auto& [name, ours] : per_op_) {
      if (name.rfind("BM_OpenSSL_", 0) == 0) continue;
      const auto ref = per_op_.find("BM_OpenSSL_" + name.substr(3));
      if (ref == per_op_.end()) continue;
      if (!header) {
        out << "\nours/OpenSSL (ns per operation)\n";
        header = true;
      }
      char line[160];
      std::snprintf(line, sizeof line, "  %-22s %10.1f ns  OpenSSL %10.1f ns  ratio %.3f\n",
                    name.substr(3).c_str(), ours, ref->second, ours / ref->second);
      out << line;
    }
  }

 private:
  std::map<std::string, double> per_op_;
};

}  // namespace

// The entry point of linkprobe-bench: the usual benchmark main plus the ratio summary.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintSummary(std::cout);
  benchmark::Shutdown();
  return 0;
}
