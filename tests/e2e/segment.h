// The private segment of network namespaces that netns_harness.sh builds, as the e2e tests
// and measurements see it: its names and addresses, commands run on it, and datagram loss
// on a device namespace from nftables rules.
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "testkit/process.h"

namespace linkprobe::e2e {

// The private segment that netns_harness.sh built, from the variables it exports.
struct Segment {
  std::string tool, sw, dev1, dev2;
  std::string ip_tool, ip_dev1, ip_dev2;
  std::string veth_dev1, veth_dev2;

  static std::optional<Segment> FromEnvironment() {
    auto get = [](const char* name) -> std::string {
      const char* value = std::getenv(name);
      return value == nullptr ? std::string() : std::string(value);
    };
    Segment s{get("LP_NS_TOOL"), get("LP_NS_SWITCH"), get("LP_NS_DEV1"),
              get("LP_NS_DEV2"), get("LP_IP_TOOL"),   get("LP_IP_DEV1"),
              get("LP_IP_DEV2"), get("LP_VETH_DEV1"), get("LP_VETH_DEV2")};
    if (s.tool.empty() || s.sw.empty() || s.dev1.empty() || s.dev2.empty()) return std::nullopt;
    return s;
  }
};

// Whether this process runs in the network namespace that `ip netns` knows as `name`.
inline bool InNamedNetworkNamespace(const std::string& name) {
  struct stat own {};
  struct stat named {};
  if (::stat("/proc/self/ns/net", &own) != 0) return false;
  if (::stat(("/run/netns/" + name).c_str(), &named) != 0) return false;
  return own.st_dev == named.st_dev && own.st_ino == named.st_ino;
}

// Runs an administration command (ip, nft) to its end; true when it exits with status 0.
// Its error output is shown unless `quiet`; `out`, when given, receives its output.
inline bool Command(const std::vector<std::string>& argv, bool quiet = false,
                    std::string* out = nullptr) {
  support::ProcessOptions options;
  options.search_path = true;
  const support::ProcessResult r = support::RunProcess(argv, options, std::chrono::seconds(30));
  if (out != nullptr) *out = r.out;
  const bool ok = r.ExitedWith(0);
  if (!ok && !quiet) {
    std::fprintf(stderr, "%s failed (exit %d): %s%s\n", argv.front().c_str(), r.exit_code,
                 r.error.c_str(), r.err.c_str());
  }
  return ok;
}

// Drops every `every`-th datagram to UDP port 50000 and every `every`-th from it inside the
// namespace `ns` (the 1st, the (every+1)-th, ... of each direction), counting them. A counter
// rather than chance picks them, so that a test knows how many are lost: one in `every`, and
// at least one as soon as a datagram has passed. False when nftables does not work here.
inline bool AddLoss(const std::string& ns, int every) {
  const std::vector<std::string> nft = {"ip", "netns", "exec", ns, "nft"};
  auto run = [&](std::vector<std::string> words) {
    std::vector<std::string> argv = nft;
    argv.insert(argv.end(), words.begin(), words.end());
    return Command(argv);
  };
  const std::string n = std::to_string(every);
  return run({"add", "table", "inet", "lp"}) &&
         run({"add chain inet lp in { type filter hook input priority 0; }"}) &&
         run({"add chain inet lp out { type filter hook output priority 0; }"}) &&
         run({"add rule inet lp in udp dport 50000 numgen inc mod " + n + " == 0 counter drop"}) &&
         run({"add rule inet lp out udp sport 50000 numgen inc mod " + n + " == 0 counter drop"});
}

// Removes the loss rules of `ns`, if it has any.
inline void RemoveLoss(const std::string& ns) {
  Command({"ip", "netns", "exec", ns, "nft", "delete", "table", "inet", "lp"}, true);
}

// Datagrams the loss rules of `ns` have dropped so far; -1 when they cannot be read.
inline int DroppedBy(const std::string& ns) {
  std::string text;
  if (!Command({"ip", "netns", "exec", ns, "nft", "list", "table", "inet", "lp"}, false, &text)) {
    return -1;
  }
  int total = 0;
  const std::string key = "packets ";
  for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1)) {
    total += std::atoi(text.c_str() + at + key.size());
  }
  return total;
}

}  // namespace linkprobe::e2e
