// The agent's settings: the command line's addressing options, where to listen and how often
// to discover. They come from the configuration file (read at start and on SIGHUP) and the
// command line, which wins; both go through the same checks, one "key = value" at a time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "net/addressing.h"

namespace linkprobe::agent {

// Outside the range 9100-9999 that the exporters' port list has taken.
inline constexpr uint16_t kDefaultListenPort = 19510;
// A configuration file larger than this is refused.
inline constexpr std::size_t kConfigFileLimit = 64 * 1024;

struct Settings {
  net::Addressing addressing;
  std::string listen_address = "127.0.0.1";
  uint16_t listen_port = kDefaultListenPort;
  int interval_seconds = 10;         // 1..3600
  std::string credentials_file;      // passwords per device; empty: no configuration reads
  int read_interval_seconds = 3600;  // 1..604800
  int max_devices = 65536;           // 1..1048576
  int rate = 200;                    // datagrams a second the agent sends at most, 1..100000

  bool SameEndpoints(const Settings& o) const {
    const net::Addressing &a = addressing, &b = o.addressing;
    return a.interface == b.interface && a.all_interfaces == b.all_interfaces &&
           a.broadcast == b.broadcast && a.device_port == b.device_port &&
           a.local_port == b.local_port && max_devices == o.max_devices;
  }
  bool SameListen(const Settings& o) const {
    return listen_address == o.listen_address && listen_port == o.listen_port;
  }
};

using Assignments = std::vector<std::pair<std::string, std::string>>;

// Sets one setting: "listen" (ADDR:PORT), "interval" (seconds), "interface", "all-interfaces"
// (true/false), "broadcast", "device-port", "local-port", "credentials" (a file) and
// "read-interval" (seconds), "max-devices", "rate" (datagrams a second). False with a reason
// otherwise.
[[nodiscard]] bool Assign(Settings* settings, const std::string& key, const std::string& value,
                          std::string* error);

// The assignments of a configuration file's text: "key = value" lines; blank lines and lines
// starting with "#" are skipped. A malformed line or unknown key is refused with its number.
[[nodiscard]] bool ParseConfig(std::string_view text, Assignments* out, std::string* error);

// Reads the file at `path`: a regular file of at most kConfigFileLimit bytes.
[[nodiscard]] bool ReadConfigFile(const std::string& path, Assignments* out, std::string* error);

// Defaults, then the file's assignments, then the command line's.
[[nodiscard]] bool Resolve(const Assignments& file, const Assignments& command_line, Settings* out,
                           std::string* error);

}  // namespace linkprobe::agent
