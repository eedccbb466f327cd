// Benchmark of the page transfer: the largest file that fits (352254 bytes, 1377 pages with
// the directory page) written to the simulator on loopback, next to the bound that one page
// per round trip allows, measured as a bare 288-byte UDP ping-pong on the same path in the
// same run. The bound follows the pattern both real ends use: each side waits for readability
// (poll) before it receives. Counters: pages_per_s, pingpong_per_s and ratio (goal: at least
// 0.8); and, for comparison, the ping-pong with bare blocking receives (pingpong_nopoll_per_s,
// ratio_nopoll), one system call per datagram fewer than either real end makes; and the
// ping-pong in which both sides also seal and open every datagram in full (pingpong_sealed_per_s,
// ratio_sealed), which shows how much of the round trip the packet cryptography takes.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net/net_core.h"
#include "protocol/seal.h"
#include "sim/simulator.h"
#include "transfer/page_image.h"
#include "transfer/transfer_engine.h"
#include "transfer/upload.h"

namespace {

using namespace linkprobe;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr uint32_t kLargestFile = transfer::UPLOAD_SIZE_MAX;  // 352254
constexpr int kLargestFilePages = 1377;

int LoopbackSocket(uint16_t* port) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    if (fd >= 0) ::close(fd);
    return -1;
  }
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  *port = ntohs(address.sin_port);
  return fd;
}

// Waits until `fd` is readable (at most 1 s); false on time-out or error.
bool WaitReadable(int fd) {
  pollfd poll_fd{fd, POLLIN, 0};
  return ::poll(&poll_fd, 1, 1000) == 1;
}

// Round trips per second of a 288-byte datagram between two loopback sockets, the echo side
// on its own thread as the simulator is. With `wait_first` each side waits for readability
// before it receives, as the tool's receiver thread and the simulator do, which costs one
// more system call per datagram. With `sealed` each side also does the packet work that a
// page costs when done in full: the client seals its request and opens the answer, the echo
// side opens the request and seals the answer. Returns 0 when the sockets cannot be made or
// a round trip fails.
double PingPongPerSecond(int round_trips, bool wait_first, bool sealed) {
  uint16_t echo_port = 0;
  uint16_t client_port = 0;
  const int echo = LoopbackSocket(&echo_port);
  const int client = LoopbackSocket(&client_port);
  if (echo < 0 || client < 0) {
    if (echo >= 0) ::close(echo);
    if (client >= 0) ::close(client);
    return 0;
  }
  timeval timeout{1, 0};
  ::setsockopt(echo, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);

  const PasswordKey key{};  // the bridge's empty password
  std::thread echo_thread([echo, round_trips, wait_first, sealed, &key] {
    std::array<uint8_t, 2048> buffer{};
    for (int i = 0; i < round_trips; ++i) {
      if (wait_first && !WaitReadable(echo)) return;
      sockaddr_in from{};
      socklen_t length = sizeof from;
      const ssize_t n = ::recvfrom(echo, buffer.data(), buffer.size(), 0,
                                   reinterpret_cast<sockaddr*>(&from), &length);
      if (n <= 0) return;
      if (sealed) {
        if (n != static_cast<ssize_t>(PACKET_SIZE) || OpenPacket(buffer.data(), key) != 0) return;
        SealPacket(buffer.data(), key);
      }
      ::sendto(echo, buffer.data(), static_cast<std::size_t>(n), 0,
               reinterpret_cast<sockaddr*>(&from), length);
    }
  });

  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(echo_port);
  std::array<uint8_t, PACKET_SIZE> packet{};
  std::array<uint8_t, 2048> reply{};
  int completed = 0;
  const auto begin = std::chrono::steady_clock::now();
  for (int i = 0; i < round_trips; ++i) {
    packet.fill(0);
    packet[OFF_PAYLOAD] = static_cast<uint8_t>(i);
    if (sealed) SealPacket(packet.data(), key);
    if (::sendto(client, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&to),
                 sizeof to) != static_cast<ssize_t>(packet.size())) {
      break;
    }
    if (wait_first && !WaitReadable(client)) break;
    if (::recv(client, reply.data(), reply.size(), 0) <= 0) break;
    if (sealed && OpenPacket(reply.data(), key) != 0) break;
    ++completed;
  }
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - begin;
  echo_thread.join();
  ::close(echo);
  ::close(client);
  return completed == round_trips ? completed / elapsed.count() : 0;
}

// Counts the engine's progress messages and wakes the waiting thread only at the end of a
// transfer (the last page accepted, or the failure message), so that the bench thread sleeps
// through the transfer instead of taking CPU from the two threads being measured.
class EndOfTransferSink final : public net::MessageSink {
 public:
  void PostMessage(uint32_t message, uint64_t, int64_t lparam) override {
    if (message != net::WM_FILE_PROGRESS) return;
    const bool failed = lparam != 0;
    if (!failed && accepted_.fetch_add(1, std::memory_order_relaxed) + 1 <
                       expected_.load(std::memory_order_relaxed)) {
      return;
    }
    {
      std::lock_guard lock(mutex_);
      ended_ = true;
    }
    cv_.notify_one();
  }
  void Arm(int expected) {
    std::lock_guard lock(mutex_);
    accepted_.store(0, std::memory_order_relaxed);
    expected_.store(expected, std::memory_order_relaxed);
    ended_ = false;
  }
  // True when the transfer ended before `deadline`.
  bool WaitForEnd(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    return cv_.wait_until(lock, deadline, [this] { return ended_; });
  }

 private:
  std::atomic<int> accepted_{0};
  std::atomic<int> expected_{0};
  std::mutex mutex_;
  std::condition_variable cv_;
  bool ended_ = false;
};

void BM_TransferLargestFile(benchmark::State& state) {
  sim::SimulatorConfig sim_config;
  sim_config.bind_address = "127.0.0.1";
  sim_config.port = 0;
  sim_config.bridges = {sim::DefaultBridge()};
  sim::Simulator simulator(std::move(sim_config));
  if (!simulator.Start()) {
    state.SkipWithError(("simulator: " + simulator.error()).c_str());
    return;
  }

  net::EndpointConfig endpoint;
  endpoint.bind_address = "127.0.0.1";
  endpoint.local_port = 0;
  endpoint.destination = "127.0.0.1";
  endpoint.device_port = simulator.port();
  KeyText key_text;  // the bridge's empty password
  EndOfTransferSink sink;
  net::NetCore core(endpoint, sink, key_text);
  auto image = std::make_unique<transfer::PageImage>();
  transfer::SystemClock clock;
  transfer::DefaultRepeatPolicy policy;
  transfer::TransferEngine engine(core, sink, *image, clock, policy);
  core.endpoint().SetTransferHooks(&engine);
  core.Open();

  // The file goes through the same preparation as every upload, read from disk.
  const fs::path file_path =
      fs::temp_directory_path() / ("linkprobe-transfer-bench-" + std::to_string(::getpid()));
  {
    std::string bytes(kLargestFile, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 31 + 7);
    std::ofstream(file_path, std::ios::binary) << bytes;
  }
  struct RemoveAtEnd {
    const fs::path& path;
    ~RemoveAtEnd() {
      std::error_code ignored;
      fs::remove(path, ignored);
    }
  } remove_at_end{file_path};
  const auto source = transfer::PageSource::File(file_path.string());
  const auto bridge = sim::DefaultBridge();

  // The bound is measured in every iteration just before the transfer, with as many round
  // trips as the transfer has pages, so that both see the same load on the machine.
  int64_t pages = 0;
  double transfer_seconds = 0;
  double ping_pong_seconds = 0;
  double ping_pong_nopoll_seconds = 0;
  double ping_pong_sealed_seconds = 0;
  bool failed = false;
  for (auto _ : state) {
    state.PauseTiming();
    const double ping_pong = PingPongPerSecond(kLargestFilePages, true, false);
    const double ping_pong_nopoll = PingPongPerSecond(kLargestFilePages, false, false);
    const double ping_pong_sealed = PingPongPerSecond(kLargestFilePages, true, true);
    state.ResumeTiming();
    if (ping_pong <= 0 || ping_pong_nopoll <= 0 || ping_pong_sealed <= 0) {
      failed = true;
      break;
    }
    ping_pong_seconds += kLargestFilePages / ping_pong;
    ping_pong_nopoll_seconds += kLargestFilePages / ping_pong_nopoll;
    ping_pong_sealed_seconds += kLargestFilePages / ping_pong_sealed;

    // Reading the file is not part of the transfer's time.
    const transfer::PreparedUpload prepared = transfer::PrepareUpload(*image, source);
    if (prepared.status != transfer::PrepareStatus::kPlaced ||
        prepared.pages.total != kLargestFilePages) {
      failed = true;
      break;
    }
    sink.Arm(kLargestFilePages);
    const auto begin = std::chrono::steady_clock::now();
    engine.Start(bridge.mac, bridge.unit_id);
    sink.WaitForEnd(std::chrono::steady_clock::now() + 120s);
    transfer_seconds +=
        std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    const auto counts = transfer::CountPages(*image);
    if (engine.TransferActive() || counts.done != kLargestFilePages) {
      failed = true;
      break;
    }
    pages += counts.done;
  }
  core.Close();
  simulator.Stop();
  if (failed) {
    state.SkipWithError("the preparation, the transfer or the ping-pong did not complete");
    return;
  }
  // From the start to the end seen by polling (at most 1 ms late).
  const double pages_per_s = static_cast<double>(pages) / transfer_seconds;
  state.counters["pages_per_s"] = pages_per_s;
  state.counters["pingpong_per_s"] = static_cast<double>(pages) / ping_pong_seconds;
  state.counters["ratio"] = ping_pong_seconds / transfer_seconds;
  state.counters["pingpong_nopoll_per_s"] = static_cast<double>(pages) / ping_pong_nopoll_seconds;
  state.counters["ratio_nopoll"] = ping_pong_nopoll_seconds / transfer_seconds;
  state.counters["pingpong_sealed_per_s"] = static_cast<double>(pages) / ping_pong_sealed_seconds;
  state.counters["ratio_sealed"] = ping_pong_sealed_seconds / transfer_seconds;
  state.SetItemsProcessed(pages);
}
BENCHMARK(BM_TransferLargestFile)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace
