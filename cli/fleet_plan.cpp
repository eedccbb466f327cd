// Checks of a settings batch against itself and the segment.
#include "cli/fleet_plan.h"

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

std::string Subnet(uint32_t ip, uint32_t mask) {
  return Dotted(ip & mask) + "/" + std::to_string(std::popcount(mask));
}

// What a non-unicast address is, in the words of the problem texts.
const char* KindWords(net::HostKind kind) {
  switch (kind) {
    case net::HostKind::kUnspecified:
      return "the unspecified address";
    case net::HostKind::kLimitedBroadcast:
      return "the limited broadcast address";
    case net::HostKind::kMulticast:
      return "a multicast address";
    case net::HostKind::kLoopback:
      return "a loopback address";
    case net::HostKind::kUnicast:
      break;
  }
  return "a unicast address";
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

  const net::PlannedAddresses planned{PlannedIp(e, Field::kIp), PlannedIp(e, Field::kMask),
                                      PlannedIp(e, Field::kGateway),
                                      PlannedIp(e, Field::kTargetIp)};
  // The subnet texts are only asked for by problems that come with an ip and a mask.
  const uint32_t ip = planned.ip.value_or(0);
  const uint32_t mask = planned.mask.value_or(0);
  for (const net::AddressIssue& issue : net::CheckAddresses(planned)) {
    const std::string at = Dotted(issue.address);
    switch (issue.problem) {
      case net::AddressProblem::kTargetNotUnicast:
        add("target_ip " + at + " is " + KindWords(issue.kind));
        break;
      case net::AddressProblem::kIpNotUnicast:
        add("ip " + at + " is " + KindWords(issue.kind));
        break;
      case net::AddressProblem::kMaskEmpty:
        add("mask 0.0.0.0 leaves no subnet: every address would be on the link");
        break;
      case net::AddressProblem::kMaskNotContiguous:
        add("mask " + at + " is not contiguous");
        break;
      case net::AddressProblem::kIpIsNetwork:
        add("ip " + at + " is the network address of " + Subnet(ip, mask));
        break;
      case net::AddressProblem::kIpIsBroadcast:
        add("ip " + at + " is the broadcast address of " + Subnet(ip, mask));
        break;
      case net::AddressProblem::kGatewayIsIp:
        add("gateway " + at + " is the device's own ip");
        break;
      case net::AddressProblem::kGatewayOutsideSubnet:
        add("gateway " + at + " is outside the subnet " + Subnet(ip, mask) + " of ip " +
            Dotted(ip));
        break;
      case net::AddressProblem::kGatewayIsBroadcast:
        add("gateway " + at + " is the broadcast address of " + Subnet(ip, mask));
        break;
    }
  }
}

}  // namespace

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
    for (const MacAddress& holder : net::OtherHolders(*ip, mac, segment)) {
      if (in_file(holder)) continue;
      problems.push_back({i, "ip " + Dotted(*ip) + " is held by " + FormatMac(holder) +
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
