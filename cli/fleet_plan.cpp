// Checks of a settings batch against itself and the segment.
#include "cli/fleet_plan.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <map>

#include "protocol/address_text.h"

namespace linkprobe::cli {
namespace {

// The value an address field will have: the record's, else the device's current one.
std::optional<uint32_t> PlannedIp(const PlanEntry& e, Field field) {
  if (const auto& text = e.record.changes[field]) {
    const auto ip = ParseIpv4(*text);
    if (!ip) return std::nullopt;
    return IpToHost(*ip);
  }
  if (!e.current) return std::nullopt;
  const uint8_t* bytes = field == Field::kIp        ? e.current->device_ip
                         : field == Field::kMask    ? e.current->subnet_mask
                         : field == Field::kGateway ? e.current->gateway
                                                    : e.current->target_ip;
  Ipv4Address ip;
  std::memcpy(ip.data(), bytes, ip.size());
  return IpToHost(ip);
}

std::string Dotted(uint32_t value) {
  return FormatIp(IpFromHost(value));
}

bool Contiguous(uint32_t mask) {
  return (~mask & (~mask + 1)) == 0;  // the zero bits, if any, are all at the end
}

std::string Subnet(uint32_t ip, uint32_t mask) {
  return Dotted(ip & mask) + "/" + std::to_string(std::popcount(mask));
}

// Why `ip` can be no device's address nor the peer of one ("the unspecified address",
// ...), or nullptr for an address that can.
const char* NoUnicastHost(uint32_t ip) {
  if (ip == 0) return "the unspecified address";
  if (ip == 0xFFFFFFFF) return "the limited broadcast address";
  if ((ip >> 28) == 0xE) return "a multicast address";
  if ((ip >> 24) == 127) return "a loopback address";
  return nullptr;
}

// The problems of one entry's own fields.
void CheckFields(const std::vector<PlanEntry>& entries, std::size_t i,
                 std::vector<PlanProblem>* out) {
  const PlanEntry& e = entries[i];
  auto add = [&](std::string text) { out->push_back({i, std::move(text)}); };
  DeviceConfig probe = e.current.value_or(DeviceConfig{});
  std::string error;
  if (!ApplyChanges(probe, e.record.changes, &error)) add(error);

  for (std::size_t j = 0; j < i; ++j) {
    if (entries[j].record.mac == e.record.mac) {
      add("the file names " + FormatMac(e.record.mac) + " twice (records " + std::to_string(j + 1) +
          " and " + std::to_string(i + 1) + ")");
      break;
    }
  }

  const auto ip = PlannedIp(e, Field::kIp);
  const auto mask = PlannedIp(e, Field::kMask);
  const auto gateway = PlannedIp(e, Field::kGateway);
  if (const auto target = PlannedIp(e, Field::kTargetIp); target && *target != 0) {
    if (const char* kind = NoUnicastHost(*target)) {
      add("target_ip " + Dotted(*target) + " is " + kind);
    }
  }
  const char* ip_kind = ip ? NoUnicastHost(*ip) : nullptr;
  if (ip_kind != nullptr) add("ip " + Dotted(*ip) + " is " + ip_kind);
  if (mask && *mask == 0) {
    add("mask 0.0.0.0 leaves no subnet: every address would be on the link");
    return;
  }
  if (mask && !Contiguous(*mask)) {
    add("mask " + Dotted(*mask) + " is not contiguous");
    return;  // no subnet to check the rest against
  }
  if (!ip || !mask || ip_kind != nullptr) return;
  const uint32_t host_bits = ~*mask;
  const uint32_t broadcast = *ip | host_bits;
  // A /31 or /32 has no network or broadcast address of its own.
  if (host_bits > 1) {
    if ((*ip & host_bits) == 0) {
      add("ip " + Dotted(*ip) + " is the network address of " + Subnet(*ip, *mask));
    } else if (*ip == broadcast) {
      add("ip " + Dotted(*ip) + " is the broadcast address of " + Subnet(*ip, *mask));
    }
  }
  if (!gateway || *gateway == 0) return;  // no gateway
  if (*gateway == *ip) {
    add("gateway " + Dotted(*gateway) + " is the device's own ip");
  } else if ((*gateway & *mask) != (*ip & *mask)) {
    add("gateway " + Dotted(*gateway) + " is outside the subnet " + Subnet(*ip, *mask) + " of ip " +
        Dotted(*ip));
  } else if (host_bits > 1 && *gateway == broadcast) {
    add("gateway " + Dotted(*gateway) + " is the broadcast address of " + Subnet(*ip, *mask));
  }
}

}  // namespace

uint32_t IpToHost(const Ipv4Address& ip) {
  return (uint32_t{ip[0]} << 24) | (uint32_t{ip[1]} << 16) | (uint32_t{ip[2]} << 8) | ip[3];
}

Ipv4Address IpFromHost(uint32_t value) {
  return {static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16),
          static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
}

std::vector<PlanProblem> CheckPlan(const std::vector<PlanEntry>& entries,
                                   const std::vector<SegmentDevice>& segment) {
  std::vector<PlanProblem> problems;
  // The address each device of the file will have, and each other device keeps.
  // A device of the file that was not read and gets no new address keeps the one it
  // announced.
  std::vector<std::optional<uint32_t>> ips(entries.size());
  std::multimap<uint32_t, std::size_t> planned;  // ip -> entry
  for (std::size_t i = 0; i < entries.size(); ++i) {
    ips[i] = PlannedIp(entries[i], Field::kIp);
    for (const SegmentDevice& d : segment) {
      if (!ips[i] && d.mac == entries[i].record.mac) ips[i] = IpToHost(d.ip);
    }
    if (ips[i]) planned.emplace(*ips[i], i);
  }
  auto in_file = [&](const MacAddress& mac) {
    for (const PlanEntry& e : entries) {
      if (e.record.mac == mac) return true;
    }
    return false;
  };

  for (std::size_t i = 0; i < entries.size(); ++i) {
    CheckFields(entries, i, &problems);
    const auto& ip = ips[i];
    if (!ip) continue;
    const MacAddress& mac = entries[i].record.mac;
    const auto [from, to] = planned.equal_range(*ip);
    for (auto it = from; it != to; ++it) {
      const MacAddress& other = entries[it->second].record.mac;
      if (other == mac) continue;  // the same device (twice in the file is its own problem)
      problems.push_back({i, "ip " + Dotted(*ip) + " will also be given to " + FormatMac(other)});
    }
    std::vector<MacAddress> reported;  // a device heard on two interfaces is listed twice
    for (const SegmentDevice& d : segment) {
      if (IpToHost(d.ip) != *ip || d.mac == mac || in_file(d.mac)) continue;
      if (std::find(reported.begin(), reported.end(), d.mac) != reported.end()) continue;
      reported.push_back(d.mac);
      problems.push_back({i, "ip " + Dotted(*ip) + " is held by " + FormatMac(d.mac) +
                                 ", a device not in the file"});
    }
  }
  return problems;
}

bool PlannedConfig(const PlanEntry& entry, DeviceConfig* planned, std::string* error) {
  if (!entry.current) {
    *error = "the device was not read";
    return false;
  }
  *planned = *entry.current;
  return ApplyChanges(*planned, entry.record.changes, error);
}

std::optional<IpRange> ParseIpRange(std::string_view text) {
  const std::size_t dash = text.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const auto first = ParseIpv4(text.substr(0, dash));
  const auto last = ParseIpv4(text.substr(dash + 1));
  if (!first || !last) return std::nullopt;
  IpRange range{IpToHost(*first), IpToHost(*last)};
  if (range.first > range.last) return std::nullopt;
  return range;
}

}  // namespace linkprobe::cli
