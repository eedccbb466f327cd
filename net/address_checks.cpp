// One device's address checks.
#include "net/address_checks.h"

#include <algorithm>

namespace linkprobe::net {

// Converts IPv4 addresses to numbers with the first byte highest, so that one device's planned
// addresses can be judged by bit arithmetic. CheckAddresses collects issues in a fixed order and
// returns early when a missing or bad value leaves the later comparisons without a basis;
// OtherHolders separately searches the listed devices for the same IP.
uint32_t IpToHost(const Ipv4Address& ip) {
  return (uint32_t{ip[0]} << 24) | (uint32_t{ip[1]} << 16) | (uint32_t{ip[2]} << 8) | ip[3];
}

Ipv4Address IpFromHost(uint32_t value) {
  return {static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16),
          static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
}

HostKind KindOfHost(uint32_t ip) {
  if (ip == 0) return HostKind::kUnspecified;
  if (ip == 0xFFFFFFFF) return HostKind::kLimitedBroadcast;
  if ((ip >> 28) == 0xE) return HostKind::kMulticast;
  if ((ip >> 24) == 127) return HostKind::kLoopback;
  return HostKind::kUnicast;
}

bool MaskContiguous(uint32_t mask) {
  return (~mask & (~mask + 1)) == 0;  // the zero bits, if any, are all at the end
}

std::vector<AddressIssue> CheckAddresses(const PlannedAddresses& a) {
  std::vector<AddressIssue> issues;
  // A zero target raises no issue, unlike a zero device IP.
  if (a.target && *a.target != 0) {
    if (const HostKind kind = KindOfHost(*a.target); kind != HostKind::kUnicast) {
      issues.push_back({AddressProblem::kTargetNotUnicast, *a.target, kind});
    }
  }
  // An absent IP counts as unicast, so *a.ip below is read only when present.
  const HostKind ip_kind = a.ip ? KindOfHost(*a.ip) : HostKind::kUnicast;
  if (ip_kind != HostKind::kUnicast) {
    issues.push_back({AddressProblem::kIpNotUnicast, *a.ip, ip_kind});
  }
  if (a.mask && *a.mask == 0) {
    issues.push_back({AddressProblem::kMaskEmpty, 0});
    return issues;
  }
  if (a.mask && !MaskContiguous(*a.mask)) {
    issues.push_back({AddressProblem::kMaskNotContiguous, *a.mask});
    return issues;
  }
  if (!a.ip || !a.mask || ip_kind != HostKind::kUnicast) return issues;
  const uint32_t ip = *a.ip;
  const uint32_t mask = *a.mask;
  const uint32_t host_bits = ~mask;
  const uint32_t broadcast = ip | host_bits;
  // With /31 and /32 masks host_bits is 1 or 0, and no address is reserved for network or
  // broadcast.
  if (host_bits > 1) {
    if ((ip & host_bits) == 0) {
      issues.push_back({AddressProblem::kIpIsNetwork, ip});
    } else if (ip == broadcast) {
      issues.push_back({AddressProblem::kIpIsBroadcast, ip});
    }
  }
  if (!a.gateway || *a.gateway == 0) return issues;
  const uint32_t gateway = *a.gateway;
  if (gateway == ip) {
    issues.push_back({AddressProblem::kGatewayIsIp, gateway});
  } else if ((gateway & mask) != (ip & mask)) {
    issues.push_back({AddressProblem::kGatewayOutsideSubnet, gateway});
  } else if (host_bits > 1 && gateway == broadcast) {
    issues.push_back({AddressProblem::kGatewayIsBroadcast, gateway});
  }
  return issues;
}

std::vector<MacAddress> OtherHolders(uint32_t ip, const MacAddress& mac,
                                     std::span<const ListedDevice> listed) {
  std::vector<MacAddress> holders;
  for (const ListedDevice& d : listed) {
    if (IpToHost(d.ip) != ip || d.mac == mac) continue;
    // A device listed in several rows is reported once, at its first position.
    if (std::find(holders.begin(), holders.end(), d.mac) != holders.end()) continue;
    holders.push_back(d.mac);
  }
  return holders;
}

}  // namespace linkprobe::net
