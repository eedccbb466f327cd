// Network core: the receive path on loopback under a flood of sealed replies, the empty
// reply-slot walk, and the stop handshake.
#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>

#include "net/net_core.h"
#include "protocol/seal.h"
#include "sim/sim_system.h"

namespace linkprobe::net {
namespace {

const MacAddress kMac = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
const UnitId kUnit = {1, 2, 3, 4, 5, 6};

EndpointConfig LoopbackConfig(uint16_t device_port) {
  EndpointConfig config;
  config.bind_address = "127.0.0.1";
  config.local_port = 0;
  config.destination = "127.0.0.1";
  config.device_port = device_port;
  return config;
}

class CountingHandler final : public ReplyHandler {
 public:
  void OnReplyEvent(const ReplyEvent&) override { ++results; }
  int64_t results = 0;
};

// 127.0.0.1 as the simulator's socket calls take it: the address bytes in network order.
uint32_t LoopbackWord() {
  const uint8_t bytes[4] = {127, 0, 0, 1};
  uint32_t word = 0;
  std::memcpy(&word, bytes, sizeof word);
  return word;
}

// The device side: a loopback socket on an ephemeral port, through the simulator's own socket
// calls (the bench plays the device, as the simulator does).
struct PeerSocket {
  PeerSocket() {
    std::string error;
    socket = sim::sim_system::OpenSocket(LoopbackWord(), 0, &error);
    if (socket >= 0) port = sim::sim_system::SocketPort(socket);
  }
  ~PeerSocket() {
    if (socket >= 0) sim::sim_system::CloseSocket(socket);
  }
  void Send(const uint8_t* data, std::size_t size, uint16_t to_port) const {
    sim::sim_system::Send(socket, data, size, LoopbackWord(), to_port);
  }
  int32_t socket = -1;
  uint16_t port = 0;
};

// The peer keeps at most `window` replies in flight (sent, not yet shown by the window
// side). The default 208 KiB receive buffer holds about 90 such datagrams, so with these
// windows it never overflows and every reply must come through (`lost` stays 0).
void BM_ReceiveSealedReplies(benchmark::State& state) {
  const int64_t window = state.range(0);
  constexpr int64_t kPerIteration = 2048;

  PeerSocket peer;
  KeyText key;
  key.Update("bench-pass");
  QueueSink sink;
  NetCore core(LoopbackConfig(peer.port), sink, key);
  core.Open();
  core.SetTarget(kMac, kUnit);
  if (peer.port == 0 || core.endpoint().socket_handle() < 0) {
    state.SkipWithError("no loopback socket");
    return;
  }

  std::array<uint8_t, PACKET_SIZE> reply{};
  SetPacketMac(reply.data(), kMac);
  SetPacketUnitId(reply.data(), kUnit);
  SetPacketCommand(reply.data(), 0x81);
  for (std::size_t i = OFF_PAYLOAD; i < PACKET_SIZE; ++i) reply[i] = static_cast<uint8_t>(i);
  SealPacket(reply.data(), PasswordKeyFromText("bench-pass"));
  const uint16_t tool_port = core.endpoint().local_port();

  CountingHandler handler;
  int64_t lost = 0;
  int64_t unverified = 0;
  int64_t total = 0;
  for (auto _ : state) {
    const int64_t start = handler.results;
    int64_t sent = 0;
    while (handler.results - start < kPerIteration) {
      while (sent < kPerIteration && sent - (handler.results - start) < window) {
        peer.Send(reply.data(), reply.size(), tool_port);
        ++sent;
      }
      const std::optional<Message> m = sink.Wait(std::chrono::milliseconds(500));
      if (!m) {
        lost += sent - (handler.results - start);
        break;
      }
      if (m->message == WM_NET_REPLY) core.OnNetReply(handler);
      if (m->message == WM_REPLY_UNVERIFIED) ++unverified;
    }
    total += handler.results - start;
  }
  core.Close();
  state.counters["replies_per_s"] =
      benchmark::Counter(static_cast<double>(total), benchmark::Counter::kIsRate);
  state.counters["lost"] = static_cast<double>(lost);
  state.counters["unverified"] = static_cast<double>(unverified);
}
BENCHMARK(BM_ReceiveSealedReplies)->Arg(16)->Arg(64)->UseRealTime()->Unit(benchmark::kMillisecond);

// One WM_NET_REPLY that finds every slot empty.
void BM_OnNetReplyEmptyWalk(benchmark::State& state) {
  QueueSink sink;
  KeyText key;
  NetCore core(LoopbackConfig(9), sink, key);  // never opened: nothing is sent or received
  CountingHandler handler;
  for (auto _ : state) {
    core.OnNetReply(handler);
    benchmark::ClobberMemory();
  }
  if (handler.results != 0) state.SkipWithError("an empty walk dispatched something");
}
BENCHMARK(BM_OnNetReplyEmptyWalk)->Unit(benchmark::kNanosecond);

// Close with the receiver thread idle in its 50 ms wait.
void BM_StopHandshake(benchmark::State& state) {
  PeerSocket peer;
  QueueSink sink;
  KeyText key;
  Endpoint endpoint(LoopbackConfig(peer.port), sink, key);
  for (auto _ : state) {
    state.PauseTiming();
    endpoint.Open();
    state.ResumeTiming();
    endpoint.Close();
  }
}
BENCHMARK(BM_StopHandshake)->Iterations(20)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace linkprobe::net
