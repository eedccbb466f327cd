// The agent's picture of the segment: one network core per chosen interface, discovery rounds
// on demand, the presence of every device heard (first and last seen, online until it misses
// three rounds, shared IPs and aliases) and the counts a monitor wants. Main thread only; what
// the HTTP side serves is a Snapshot copied out of it.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "net/addressing.h"
#include "net/message_sink.h"
#include "net/net_core.h"
#include "net/presence.h"
#include "protocol/key_text.h"
#include "transfer/credentials.h"

namespace linkprobe::agent {

// One device as the endpoints serve it. Times are seconds since the Unix epoch.
struct DeviceView {
  std::string mac, unit_id, alias, ip, interface;
  std::vector<std::string> sources;  // addresses that answered discovery for this MAC
  bool online = false;
  double first_seen = 0, last_seen = 0;
  std::vector<std::string> shared_ip;     // other online MACs with the same IP
  std::vector<std::string> shared_alias;  // other online MACs with the same alias
  // The configuration last read with the device's password (only with --credentials): the
  // fields the agent serves, never the password.
  struct Config {
    std::string mask, gateway, target_ip;
    int mode = 0, port = 0, target_port = 0;
  };
  std::optional<Config> config;
};

struct Snapshot {
  std::vector<DeviceView> devices;    // in the order first heard
  uint64_t rounds = 0;                // discovery requests sent (one per round on every endpoint)
  uint64_t replies = 0;               // discovery answers taken in
  uint64_t unverified = 0;            // sealed answers that failed their check
  uint64_t turned_away = 0;           // answers from new devices a full table turned away
  double started = 0;                 // when the agent started
  uint64_t config_reads = 0;          // configuration reads that a verified answer settled
  uint64_t config_read_failures = 0;  // refused, unverifiable or unanswered reads
};

class Inventory final : private net::ReplyHandler {
 public:
  using Clock = std::chrono::steady_clock;

  // Keeps at most `max_devices` devices (in each endpoint's table and in presence).
  Inventory(std::vector<net::EndpointChoice> endpoints, int max_devices);
  ~Inventory() override;
  Inventory(const Inventory&) = delete;
  Inventory& operator=(const Inventory&) = delete;

  // Opens every endpoint; false with a message when one could not be opened.
  [[nodiscard]] bool Open(std::string* error);
  void Close();

  // Sends the discovery request on every endpoint and counts the round for presence.
  void Round();
  // Takes in what the receiver threads posted, waiting at most `timeout` for the first
  // message; true when something was taken in.
  bool Pump(std::chrono::milliseconds timeout);

  // With credentials, each online device that has a password in them is read once per
  // `read_interval`, one read at a time, each given three seconds for its verified answer.
  // Without credentials (nullopt) nothing is read.
  void SetCredentials(std::optional<transfer::Credentials> credentials,
                      std::chrono::seconds read_interval);
  // Starts the next due read, or ends the one that ran out of time; call it in the loop.
  void ReadDue();

  Snapshot MakeSnapshot() const;

 private:
  class Hook;
  struct Where {
    std::size_t core = 0;
    int row = -1;
  };
  void OnHeard(std::size_t core, int row);
  int RowToReplace(std::size_t core);
  void OnReplyEvent(const net::ReplyEvent& event) override;
  double Wall(Clock::time_point t) const;

  struct PendingRead {
    MacAddress mac{};
    Clock::time_point deadline;
  };
  void EndRead(bool ok);

  std::vector<net::EndpointChoice> endpoints_;
  KeyText key_;  // before cores_: they seal and open with it
  net::QueueSink sink_;
  std::vector<std::unique_ptr<net::NetCore>> cores_;
  std::vector<std::unique_ptr<Hook>> hooks_;
  bool open_ = false;
  net::Presence presence_;
  std::map<MacAddress, Where> where_;
  uint64_t rounds_ = 0, replies_ = 0, unverified_ = 0;
  std::optional<transfer::Credentials> credentials_;
  std::chrono::seconds read_interval_{3600};
  std::map<MacAddress, Clock::time_point> read_at_;  // when each device was last asked
  std::map<MacAddress, DeviceView::Config> configs_;
  std::optional<PendingRead> pending_;
  uint64_t config_reads_ = 0, config_read_failures_ = 0;
  const Clock::time_point steady_start_ = Clock::now();
  const std::chrono::system_clock::time_point wall_start_ = std::chrono::system_clock::now();
};

}  // namespace linkprobe::agent
