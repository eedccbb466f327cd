// The simulator's UDP loop: one socket, every bridge behind it, replies queued by due time so
// that delays and duplicates need no extra threads.
#include "sim/simulator.h"

#include <algorithm>
#include <cstring>
#include <functional>

#include "protocol/address_text.h"
#include "protocol/codepage.h"
#include "protocol/default_config.h"
#include "sim/http_service.h"
#include "sim/sim_system.h"

namespace linkprobe::sim {
namespace {

using Clock = std::chrono::steady_clock;

// An address in network order as the 4 bytes in written order, and back.
Ipv4Address AddressBytes(uint32_t address) {
  Ipv4Address bytes;
  std::memcpy(bytes.data(), &address, bytes.size());
  return bytes;
}
uint32_t AddressWord(const Ipv4Address& bytes) {
  uint32_t address = 0;
  std::memcpy(&address, bytes.data(), bytes.size());
  return address;
}

std::string Peer(uint32_t address, uint16_t port) {
  return FormatIp(AddressBytes(address)) + ":" + std::to_string(port);
}

std::string Hex(const uint8_t* data, std::size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    out += kDigits[data[i] >> 4];
    out += kDigits[data[i] & 15];
  }
  return out;
}

std::string Summary(const LoggedDatagram& d) {
  static constexpr const char* kNames[] = {"RX", "TX", "TX-DROPPED"};
  // Indexed by Direction, so the names must keep the order of its values.
  std::string line = kNames[static_cast<int>(d.direction)];
  line += " peer=" + d.peer + " len=" + std::to_string(d.bytes.size());
  if (d.bytes.size() >= HEADER_SIZE) {
    char codes[64];
    std::snprintf(codes, sizeof(codes), " command=0x%04X argument=%u",
                  PacketCommand(d.bytes.data()), PacketArgument(d.bytes.data()));
    line += codes;
    line += " mac=" + FormatMac(PacketMac(d.bytes.data()));
  }
  if (d.bridge >= 0) line += " bridge=" + std::to_string(d.bridge);
  if (!d.verdict.empty()) line += " verdict=\"" + d.verdict + "\"";
  return line;
}

// A password page carries the new password: sealed under the old key, which is the empty
// key when no password was set, so its ciphertext is as good as clear text. Requests,
// acknowledgements and refusals of that page keep only their header in the log file.
bool HoldsPassword(const uint8_t* data, std::size_t size) {
  if (size < HEADER_SIZE) return false;
  const uint16_t command = PacketCommand(data) & ~uint16_t{REPLY_FLAG | ERROR_FLAG};
  return command == CMD_WRITE_PAGE && PacketArgument(data) == PAGE_PASSWORD;
}

// Counts the six bytes as one big-endian 48-bit number, so carries cross bytes: an address ending
// in 4D:FF plus 1 ends in 4E:00. A carry out of the first byte is lost, so FF:FF:FF:FF:FF:FF plus
// 1 wraps to all zeros.
MacAddress AddToMac(MacAddress mac, uint64_t n) {
  uint64_t v = 0;
  for (uint8_t b : mac) v = (v << 8) | b;
  v += n;
  for (int i = 5; i >= 0; --i) {
    mac[static_cast<std::size_t>(i)] = static_cast<uint8_t>(v & 0xFF);
    v >>= 8;
  }
  return mac;
}

// "RELAY-7" counts on as "RELAY-8", "RELAY-9"; an alias without a trailing number gets
// "-1", "-2", ... so that every bridge of a fleet has its own.
std::string CountedAlias(const std::string& alias, std::size_t index) {
  std::size_t digits = alias.size();
  while (digits > 0 && alias[digits - 1] >= '0' && alias[digits - 1] <= '9') --digits;
  std::string stem;
  std::string number;
  // Up to nine digits are taken as a number, which std::stoull can hold. A longer run counts as
  // part of the name and gets a suffix, as "ORVANTE-RELAY" at index 0 becomes "ORVANTE-RELAY-1".
  if (digits < alias.size() && alias.size() - digits <= 9) {
    stem = alias.substr(0, digits);
    number = std::to_string(std::stoull(alias.substr(digits)) + index);
  } else {
    stem = alias + "-";
    number = std::to_string(index + 1);
  }
  if (stem.size() + number.size() > ALIAS_MAX_BYTES) {
    // Only the stem is cut and the number stays whole: a stem one byte short of the limit,
    // followed by "10", loses one byte. The std::min keeps the unsigned subtraction from going
    // below zero.
    stem.resize(ALIAS_MAX_BYTES - std::min(number.size(), ALIAS_MAX_BYTES));
  }
  return stem + number;
}

}  // namespace

BridgeSetup DefaultBridge() {
  BridgeSetup b;
  b.mac = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
  b.unit_id = {0x4C, 0x50, 0x00, 0x00, 0x00, 0x01};
  b.config = DefaultDeviceConfig();
  // A simulated bridge serves the web page in its flash, so it runs as an HTTP server.
  b.config.work_mode = WORK_MODE_HTTP_SERVER;
  // Firmware version 1.0, hardware revision 1, and the flash size in pages.
  const uint32_t words[3] = {0x00010000, 1, static_cast<uint32_t>(PAGE_COUNT)};
  // Each word is stored least significant byte first: 0x00010000 becomes 00 00 01 00.
  for (int w = 0; w < 3; ++w) {
    for (int i = 0; i < 4; ++i) {
      b.info_words[static_cast<std::size_t>(4 * w + i)] = static_cast<uint8_t>(words[w] >> (8 * i));
    }
  }
  return b;
}

std::vector<BridgeSetup> MakeFleet(const BridgeSetup& first, std::size_t count) {
  std::vector<BridgeSetup> fleet;
  const std::string alias(TextField(first.config.alias, ALIAS_MAX_BYTES));
  for (std::size_t i = 0; i < count; ++i) {
    BridgeSetup b = first;
    b.mac = AddToMac(first.mac, i);
    MacAddress unit = AddToMac(first.unit_id, i);  // same 48-bit counting
    b.unit_id = unit;
    // A single bridge keeps its alias as given; in a larger fleet even bridge 0 goes through
    // CountedAlias.
    if (count > 1) SetConfigAlias(b.config, CountedAlias(alias, i));
    uint32_t ip = (uint32_t{first.config.device_ip[0]} << 24) |
                  (uint32_t{first.config.device_ip[1]} << 16) |
                  (uint32_t{first.config.device_ip[2]} << 8) | first.config.device_ip[3];
    ip += static_cast<uint32_t>(i);
    for (int k = 0; k < 4; ++k) b.config.device_ip[k] = static_cast<uint8_t>(ip >> (24 - 8 * k));
    fleet.push_back(b);
  }
  return fleet;
}

// random_ is seeded from config_, not from the moved-from parameter; this relies on config_ being
// declared before random_.
Simulator::Simulator(SimulatorConfig config) : config_(std::move(config)), random_(config_.seed) {
  for (const BridgeSetup& b : config_.bridges) bridges_.emplace_back(b);
  // Kept parallel to bridges_, one entry per index. The clock's epoch lies in the past, so no
  // bridge starts out silent.
  silent_until_.assign(bridges_.size(), Clock::time_point{});
  // Reserved, not touched: the ring never moves, and memory is taken in as it fills.
  log_.reserve(kLogCapacity);
}

Simulator::~Simulator() {
  Stop();
}

// Opens the log, the UDP socket, the waker and the HTTP services in turn and starts the loop
// thread last, when all it uses is in place. Once the log step is past, each failure calls Stop to
// take down what was opened. A call while running changes nothing and returns true.
bool Simulator::Start() {
  if (running_) return true;
  if (bridges_.empty()) {
    error_ = "no bridges to simulate";
    return false;
  }
  if (!config_.log_path.empty()) {
    log_file_ = sim_system::OpenLogFile(config_.log_path, &error_);
    if (log_file_ == nullptr) return false;
  }
  const std::optional<Ipv4Address> bind_address = ParseIpv4(config_.bind_address);
  const std::optional<Ipv4Address> reply_address = ParseIpv4(config_.reply_address);
  if (!bind_address || !reply_address) {
    error_ =
        "not an IPv4 address: " + (bind_address ? config_.reply_address : config_.bind_address);
    Stop();
    return false;
  }
  reply_address_ = AddressWord(*reply_address);
  socket_ = sim_system::OpenSocket(AddressWord(*bind_address), config_.port, &error_);
  if (socket_ < 0) {
    Stop();
    return false;
  }
  port_ = sim_system::SocketPort(socket_);
  sim_system::EnableArrivalStamps(socket_);
  if (!sim_system::OpenWaker(&wake_, &error_)) {
    Stop();
    return false;
  }

  if (config_.http_port && !HttpService::Available()) {
    error_ = "this build serves no web pages (UDP only): leave out the HTTP port";
    Stop();
    return false;
  }
  if (config_.http_port) {
    const std::string& http_bind =
        config_.http_bind_address.empty() ? config_.bind_address : config_.http_bind_address;
    for (std::size_t i = 0; i < bridges_.size(); ++i) {
      // The index is captured by value because the callback outlives this turn of the loop. It
      // calls WebPage, which locks mutex_, so a service must not be stopped with that mutex held.
      auto service = std::make_unique<HttpService>(
          [this, i] { return WebPage(i); }, config_.http_faults, config_.http_request_deadline_ms);
      // With a base of 8080, bridge 2 gets 8082. A base of 0 is passed on unchanged, since 0 + i
      // would ask for the fixed port i.
      const uint16_t port =
          *config_.http_port == 0 ? 0 : static_cast<uint16_t>(*config_.http_port + i);
      if (!service->Start(http_bind, port)) {
        error_ = "cannot bind http " + http_bind + ":" + std::to_string(port);
        Stop();
        return false;
      }
      http_.push_back(std::move(service));
    }
  }

  running_ = true;
  thread_ = std::thread([this] { Run(); });
  return true;
}

// Serves as shutdown, as the destructor's work and as the clean-up after a failed Start, so some
// members may not have been opened yet. The loop thread is joined first because it uses the
// sockets and the log; the HTTP services stop before mutex_ is taken.
void Simulator::Stop() {
  if (thread_.joinable()) {
    sim_system::Wake(wake_);
    thread_.join();
  }
  running_ = false;
  for (auto& service : http_) service->Stop();
  http_.clear();
  sim_system::CloseSocket(socket_);
  sim_system::CloseWaker(&wake_);
  socket_ = -1;
  std::lock_guard lock(mutex_);
  if (log_file_ != nullptr) {
    WriteLog("reply queue: " + std::to_string(queue_drops_.load()) +
             " dropped when full, at most " + std::to_string(queue_peak_.load()) + " waiting\n");
  }
  // WriteLog may have rotated and failed to open a new file, leaving log_file_ null, so the
  // pointer is tested again.
  if (log_file_ != nullptr) std::fclose(log_file_);
  log_file_ = nullptr;
}

void Simulator::WriteLog(const std::string& text) {
  // The cap is tested before the write: with a cap of 100, 80 bytes written and 30 to come, the
  // file is renamed and the new one stands at 30. An empty file takes a text of any length, so one
  // entry longer than the cap is still written.
  if (log_bytes_ > 0 && log_bytes_ + text.size() > config_.log_max_bytes) {
    std::fclose(log_file_);
    std::string error;
    // A failed rename (say, a directory at the ".1" path) still truncates: the cap holds.
    sim_system::RotateLogFile(config_.log_path, &error);
    log_file_ = sim_system::OpenLogFile(config_.log_path, &error);
    log_bytes_ = 0;
    if (log_file_ == nullptr) {
      // Something else took the path meanwhile: logging ends rather than write through it.
      std::fprintf(stderr, "linkprobe-sim: log stopped: %s\n", error.c_str());
      return;
    }
  }
  std::fwrite(text.data(), 1, text.size(), log_file_);
  std::fflush(log_file_);
  log_bytes_ += text.size();
}

uint16_t Simulator::http_port(std::size_t bridge) const {
  return bridge < http_.size() ? http_[bridge]->port() : 0;
}

// The lock keeps the loop thread from changing the bridge while its state is read. An index out of
// range throws std::out_of_range.
BridgeState Simulator::State(std::size_t index) const {
  std::lock_guard lock(mutex_);
  return bridges_.at(index).State();
}

std::optional<std::string> Simulator::WebPage(std::size_t index) const {
  std::lock_guard lock(mutex_);
  return bridges_.at(index).WebPage();
}

std::vector<LoggedDatagram> Simulator::Log() const {
  std::lock_guard lock(mutex_);
  std::vector<LoggedDatagram> log;
  log.reserve(log_.size());
  for (std::size_t k = 0; k < log_.size(); ++k) {
    // log_next_ stays 0 until the ring is full and then marks the oldest slot, so one formula
    // gives oldest first in both cases: at 4096 entries with log_next_ 5, slots 5 to 4095 come
    // first, then 0 to 4. An empty log never reaches the modulo.
    const LogEntry& e = log_[(log_next_ + k) % log_.size()];
    LoggedDatagram d;
    d.direction = e.direction;
    d.peer = Peer(e.address, e.port);
    if (e.large_bytes.empty()) {
      d.bytes.assign(e.inline_bytes.begin(), e.inline_bytes.begin() + e.inline_size);
    } else {
      d.bytes = e.large_bytes;
    }
    d.bridge = e.bridge;
    d.verdict = e.verdict;
    d.arrived_ns = e.arrived_ns;
    log.push_back(std::move(d));
  }
  return log;
}

std::size_t Simulator::received_count() const {
  std::lock_guard lock(mutex_);
  return received_;
}

bool Simulator::WaitForReceived(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  // received_ counts from construction, not from this call, so datagrams that came before the wait
  // satisfy it too.
  return log_cv_.wait_for(lock, timeout, [&] { return received_ >= count; });
}

void Simulator::Record(Direction direction, uint32_t address, uint16_t port, const uint8_t* data,
                       std::size_t size, int bridge, std::string verdict) {
  {
    std::lock_guard lock(mutex_);
    if (log_file_ != nullptr) {
      // Wire bytes, except for the password page: its payload is sealed under the old
      // password, which a log reader may know (the empty one), so only its header is written.
      LoggedDatagram d;
      d.direction = direction;
      d.peer = Peer(address, port);
      d.bytes.assign(data, data + size);
      d.bridge = bridge;
      d.verdict = verdict;
      const bool redacted = HoldsPassword(data, size);
      // HoldsPassword is true only from HEADER_SIZE bytes up, so the shortened dump stays inside
      // the data. The shortening applies to the file; the entry stored below keeps the whole
      // datagram for Log().
      WriteLog(Summary(d) + "\n  hex=" + Hex(data, redacted ? HEADER_SIZE : size) +
               (redacted ? " (payload redacted)\n" : "\n"));
    }
    if (direction == Direction::kReceived) ++received_;
    LogEntry* e = nullptr;
    if (log_.size() < kLogCapacity) {
      e = &log_.emplace_back();
    } else {
      // A full ring overwrites its oldest slot and moves the mark on, from 4095 back to 0.
      e = &log_[log_next_];
      log_next_ = (log_next_ + 1) % log_.size();
    }
    e->direction = direction;
    e->bridge = bridge;
    e->address = address;
    e->port = port;
    if (size <= PACKET_SIZE) {
      e->inline_size = static_cast<uint16_t>(size);
      if (size > 0) std::memcpy(e->inline_bytes.data(), data, size);
      // Log() takes large_bytes whenever it is not empty, so a reused entry would otherwise show
      // its former datagram.
      e->large_bytes.clear();
    } else {
      e->inline_size = 0;
      e->large_bytes.assign(data, data + size);
    }
    e->verdict = std::move(verdict);
    e->arrived_ns = direction == Direction::kReceived ? arrival_ns_ : 0;
  }
  // Only WaitForReceived waits, on the count of received datagrams.
  if (direction == Direction::kReceived) log_cv_.notify_all();
}

bool Simulator::Chance(double pct) {
  // Returning before the draw means a fault that is off takes nothing from the random sequence. At
  // 12.5 percent the draws 0 to 1249 out of 10000 pass; at 100 all of them do.
  if (pct <= 0) return false;
  // Integer arithmetic on the raw engine output, so a seed gives the same run everywhere.
  return static_cast<double>(random_() % 10000) < pct * 100.0;
}

void Simulator::Queue(const Datagram& reply, uint32_t address, uint16_t port, int bridge) {
  if (config_.reply_mode == ReplyMode::kBroadcast) {
    address = reply_address_;
    port = config_.reply_port;
  }
  // One draw decides for the reply and its duplicate together.
  if (Chance(config_.faults.drop_replies_pct)) {
    Record(Direction::kDropped, address, port, reply.data(), reply.size(), bridge, "drop-replies");
    return;
  }
  const auto due = Clock::now() + std::chrono::milliseconds(config_.faults.delay_ms);
  const int copies = config_.faults.duplicate_replies ? 2 : 1;
  for (int i = 0; i < copies; ++i) {
    // Tested for each copy: with one place left, the first goes in and the duplicate is recorded
    // as dropped.
    if (outgoing_.size() >= config_.max_queued_replies) {
      const uint64_t drops = ++queue_drops_;
      Record(Direction::kDropped, address, port, reply.data(), reply.size(), bridge,
             "reply queue full (" + std::to_string(drops) + " dropped so far)");
      continue;
    }
    // Both copies share one due time, and sequence_ lets the one queued earlier leave first.
    // std::greater turns the standard max-heap into one with the earliest reply in front; SendDue
    // must pop with the same comparison.
    outgoing_.push_back(Outgoing{due, sequence_++, reply, address, port, bridge});
    std::push_heap(outgoing_.begin(), outgoing_.end(), std::greater<>());
    // A separate load and store are enough because only the loop thread writes the peak; it is
    // atomic for readers on other threads.
    if (outgoing_.size() > queue_peak_.load()) queue_peak_.store(outgoing_.size());
  }
}

void Simulator::SendDue() {
  // The clock is read once for the whole pass, so replies that fall due during the sends wait for
  // Run's next turn and cannot keep it from receiving.
  const auto now = Clock::now();
  while (!outgoing_.empty() && outgoing_.front().due <= now) {
    std::pop_heap(outgoing_.begin(), outgoing_.end(), std::greater<>());
    const Outgoing out = outgoing_.back();
    outgoing_.pop_back();
    const std::string failure =
        sim_system::Send(socket_, out.bytes.data(), out.bytes.size(), out.address, out.port);
    // A failed send is still recorded as kSent, with the reason in the verdict, and is not tried
    // again.
    Record(Direction::kSent, out.address, out.port, out.bytes.data(), out.bytes.size(), out.bridge,
           failure.empty() ? std::string() : "send failed: " + failure);
  }
}

// Each path records the datagram exactly once, and does so before queuing an answer, so the log
// shows a request ahead of its replies.
void Simulator::OnDatagram(const uint8_t* data, std::size_t size, uint32_t address, uint16_t port) {
  auto record = [&](int bridge, std::string verdict) {
    Record(Direction::kReceived, address, port, data, size, bridge, std::move(verdict));
  };
  // The length is tested first because the checks after it read header fields from data.
  if (size != PACKET_SIZE) return record(-1, "ignored: length " + std::to_string(size));
  if (IsReply(data)) return record(-1, "ignored: not a request");
  if (config_.faults.silent) return record(-1, "ignored: silent switch");
  if (Chance(config_.faults.drop_requests_pct)) return record(-1, "dropped: drop-requests");

  const auto now = Clock::now();
  if (PacketCommand(data) == CMD_DISCOVER) {
    // Replies are collected under mutex_ and queued after its release: Queue can call Record,
    // which locks the same non-recursive mutex.
    std::vector<std::pair<int, Datagram>> replies;
    {
      std::lock_guard lock(mutex_);
      for (std::size_t i = 0; i < bridges_.size(); ++i) {
        if (silent_until_[i] > now) continue;
        replies.emplace_back(static_cast<int>(i), bridges_[i].DiscoveryReply(data));
      }
    }
    record(-1, "discovery: " + std::to_string(replies.size()) + " answering");
    for (const auto& [bridge, reply] : replies) Queue(reply, address, port, bridge);
    return;
  }

  int index = -1;
  bool restarting = false;
  RequestOutcome outcome;
  {
    std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < bridges_.size(); ++i) {
      if (bridges_[i].IsAddressed(data)) {
        index = static_cast<int>(i);
        break;
      }
    }
    if (index >= 0) {
      const std::size_t i = static_cast<std::size_t>(index);
      restarting = silent_until_[i] > now;
      if (!restarting) {
        const HandlingFaults faults{config_.faults.refuse_all, config_.faults.corrupt_echo};
        outcome = bridges_[i].HandleSealed(data, faults);
        // The silence begins with the request that causes it, but that request's own reply is
        // still queued below. With 2000 ms, later requests and discoveries go unanswered until two
        // seconds after now.
        if (outcome.reboot) {
          silent_until_[i] = now + std::chrono::milliseconds(config_.reboot_silence_ms);
        }
      }
    }
  }
  // Not one of ours, or restarting: like an absent device, say nothing.
  if (index < 0) return record(-1, "ignored: addressed to no simulated bridge");
  if (restarting) return record(index, "ignored: restarting");
  record(index, std::string(VerdictName(outcome.verdict)) + (outcome.reboot ? ", restarting" : ""));
  Queue(outcome.reply, address, port, index);
}

void Simulator::Run() {
  std::vector<uint8_t> buffer(2048);
  for (;;) {
    int timeout_ms = -1;
    if (!outgoing_.empty()) {
      const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(
          outgoing_.front().due - Clock::now());
      // The cast drops the fraction, so 1 ms is added to keep the wait from ending just short of
      // the due time and the loop from spinning: 2.7 ms becomes 2, then 3. The std::max keeps a
      // long overdue reply from giving a negative timeout.
      timeout_ms = static_cast<int>(std::max<int64_t>(0, wait.count() + 1));
    }
    const sim_system::Ready ready = sim_system::Wait(socket_, wake_, timeout_ms);
    // Leaves at once, without sending the replies still queued.
    if (ready == sim_system::Ready::kError || ready == sim_system::Ready::kWoken) break;
    if (ready == sim_system::Ready::kDatagram) {
      uint32_t address = 0;
      uint16_t port = 0;
      const int64_t n = sim_system::ReceiveStamped(socket_, buffer.data(), buffer.size(), &address,
                                                   &port, &arrival_ns_);
      if (n >= 0) {
        const std::size_t size = static_cast<std::size_t>(n);
        // The reported length can exceed the buffer. Only the 2048 bytes held are recorded then,
        // while the verdict names the full length.
        if (size > buffer.size()) {
          Record(Direction::kReceived, address, port, buffer.data(), buffer.size(), -1,
                 "ignored: length " + std::to_string(size));
        } else {
          OnDatagram(buffer.data(), size, address, port);
        }
      }
    }
    // Runs after datagrams as well as time-outs, so a reply without delay leaves in the same turn
    // as its request.
    SendDue();
  }
}

}  // namespace linkprobe::sim
