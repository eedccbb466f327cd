// A fleet of simulated bridges behind one UDP socket, with optional per-bridge HTTP services,
// fault injection and a datagram log. Usable in-process by tests and by the linkprobe-sim
// program.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "sim/bridge.h"
#include "sim/sim_system.h"

namespace linkprobe::sim {

enum class ReplyMode { kSender, kBroadcast };

inline constexpr uint64_t kDefaultLogMaxBytes = uint64_t{64} << 20;  // 64 MiB

// Fault switches of the UDP side. Percentages are 0..100.
struct UdpFaults {
  double drop_requests_pct = 0;
  double drop_replies_pct = 0;
  int delay_ms = 0;
  bool duplicate_replies = false;
  bool silent = false;  // receive and log, act on nothing, answer nothing
  bool refuse_all = false;
  bool corrupt_echo = false;
};

// Fault switches of the HTTP side (GET /readCard).
struct HttpFaults {
  int status = 0;  // non-zero: answer with this status and a short text body
  bool not_json = false;
  std::optional<std::string> error_msg;  // adds "errorMsg" to the JSON answer
  int delay_ms = 0;
};

struct SimulatorConfig {
  std::string bind_address = "0.0.0.0";
  uint16_t port = DEVICE_PORT;       // 0: an ephemeral port, see Simulator::port()
  std::vector<BridgeSetup> bridges;  // at least one
  ReplyMode reply_mode = ReplyMode::kSender;
  std::string reply_address = "255.255.255.255";  // where kBroadcast sends
  uint16_t reply_port = TOOL_PORT;
  int reboot_silence_ms = 2000;
  // HTTP: off when empty. Bridge i listens on http_port + i; with 0 every bridge gets an
  // ephemeral port (see Simulator::http_port()).
  std::optional<uint16_t> http_port;
  std::string http_bind_address;  // empty: bind_address
  // How long one HTTP request may take from its first byte to the end of its answer.
  int http_request_deadline_ms = 5000;
  std::string log_path;  // empty: no log file (created 0600, truncated if present)
  // Past this many bytes the log file is renamed to log_path + ".1" (replacing that file)
  // and a new one begins, so the two take at most twice this on disk.
  uint64_t log_max_bytes = kDefaultLogMaxBytes;
  // Replies waiting for their due time (delays, duplicates). Past this many a new reply is
  // dropped and counted, so a large fleet answering a flood of discoveries under a long
  // delay cannot take memory without end.
  std::size_t max_queued_replies = 65536;
  uint64_t seed = 1;
  UdpFaults faults;
  HttpFaults http_faults;
};

// The bridges that `--devices N` describes: MAC, unit id, alias (when more than one bridge)
// and IP count up from the first bridge's values.
std::vector<BridgeSetup> MakeFleet(const BridgeSetup& first, std::size_t count);

// A default first bridge: MAC 00:1A:2B:3C:4D:5E, unit id 4C:50:00:00:00:01, the default
// configuration values (alias "ORVANTE-RELAY", IP 192.168.1.10, ...) in HTTP server mode,
// empty password.
BridgeSetup DefaultBridge();

enum class Direction { kReceived, kSent, kDropped };

struct LoggedDatagram {
  Direction direction = Direction::kReceived;
  std::string peer;  // "a.b.c.d:port"
  std::vector<uint8_t> bytes;
  int bridge = -1;      // the bridge that handled or sent it, -1 when none
  std::string verdict;  // what became of a received datagram
  // A received datagram's arrival (wall clock, ns since the epoch; the kernel's stamp where
  // the system gives one, see sim_system::ReceiveStamped); 0 for the others.
  int64_t arrived_ns = 0;
};

class HttpService;

class Simulator {
 public:
  explicit Simulator(SimulatorConfig config);
  ~Simulator();
  Simulator(const Simulator&) = delete;
  Simulator& operator=(const Simulator&) = delete;

  // Binds the sockets and starts the threads. On failure returns false and sets error().
  [[nodiscard]] bool Start();
  void Stop();

  const std::string& error() const { return error_; }
  const SimulatorConfig& config() const { return config_; }
  uint16_t port() const { return port_; }  // the bound UDP port
  std::size_t bridge_count() const { return bridges_.size(); }
  // The bound HTTP port of bridge i; 0 when HTTP is off.
  uint16_t http_port(std::size_t bridge) const;

  BridgeState State(std::size_t index) const;
  std::optional<std::string> WebPage(std::size_t index) const;

  // The datagram log: the most recent kLogCapacity entries, oldest first.
  std::vector<LoggedDatagram> Log() const;
  // Waits until `count` datagrams have been received in total; false on time-out.
  bool WaitForReceived(std::size_t count, std::chrono::milliseconds timeout) const;
  std::size_t received_count() const;
  // Replies dropped because the reply queue was full, and the most replies ever queued.
  uint64_t queue_drops() const { return queue_drops_.load(); }
  std::size_t queue_peak() const { return queue_peak_.load(); }

  // Enough for the whole log of the largest file's transfer (two entries a page), small
  // enough that a busy simulator soon reuses its entries instead of touching new memory.
  static constexpr std::size_t kLogCapacity = 4096;

 private:
  struct Outgoing {
    std::chrono::steady_clock::time_point due;
    uint64_t sequence;
    Datagram bytes;
    uint32_t address;  // network order
    uint16_t port;     // host order
    int bridge;
    bool operator>(const Outgoing& other) const {
      return due != other.due ? due > other.due : sequence > other.sequence;
    }
  };

  // One log entry as kept: the bytes of a packet-sized datagram inline and the peer as
  // numbers, so that logging a packet with a short verdict allocates nothing; the entries of
  // a full log are reused in turn.
  struct LogEntry {
    Direction direction = Direction::kReceived;
    int bridge = -1;
    uint32_t address = 0;  // network order
    uint16_t port = 0;     // host order
    uint16_t inline_size = 0;
    std::array<uint8_t, PACKET_SIZE> inline_bytes{};
    std::vector<uint8_t> large_bytes;  // a datagram longer than a packet
    std::string verdict;
    int64_t arrived_ns = 0;
  };

  void Run();
  void OnDatagram(const uint8_t* data, std::size_t size, uint32_t address, uint16_t port);
  void Queue(const Datagram& reply, uint32_t address, uint16_t port, int bridge);
  void SendDue();
  bool Chance(double pct);
  void Record(Direction direction, uint32_t address, uint16_t port, const uint8_t* data,
              std::size_t size, int bridge, std::string verdict);
  // Writes `text` to the log file, rotating it first when it would pass its cap; called with
  // mutex_ held.
  void WriteLog(const std::string& text);

  SimulatorConfig config_;
  std::string error_;
  uint16_t port_ = 0;
  int32_t socket_ = -1;
  sim_system::Waker wake_;      // ends the loop's wait
  uint32_t reply_address_ = 0;  // config_.reply_address in network order, set by Start
  std::thread thread_;
  bool running_ = false;

  mutable std::mutex mutex_;  // bridges, log
  mutable std::condition_variable log_cv_;
  std::vector<Bridge> bridges_;
  std::vector<std::chrono::steady_clock::time_point> silent_until_;
  std::vector<LogEntry> log_;  // a ring once full; log_next_ is then the oldest
  std::size_t log_next_ = 0;
  std::size_t received_ = 0;
  std::FILE* log_file_ = nullptr;
  uint64_t log_bytes_ = 0;  // written to the current log file

  // Loop thread only.
  std::vector<Outgoing> outgoing_;  // a min-heap by due time
  uint64_t sequence_ = 0;
  std::mt19937_64 random_;
  std::atomic<uint64_t> queue_drops_{0};
  std::atomic<std::size_t> queue_peak_{0};

  std::vector<std::unique_ptr<HttpService>> http_;
  // The arrival of the datagram the loop thread is handling; its records of it carry it.
  int64_t arrival_ns_ = 0;
};

}  // namespace linkprobe::sim
