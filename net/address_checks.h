// The address checks a device's settings pass before they are written, as outcomes and not
// as words: the command line's batch checks and the dialog's write check share them, and
// each front end says them in its own language.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "protocol/packet.h"

namespace linkprobe::net {

// An address as one number, most significant octet first: 192.168.1.10 is 0xC0A8010A.
uint32_t IpToHost(const Ipv4Address& ip);
Ipv4Address IpFromHost(uint32_t value);

// Why an address can be no device's own nor the peer of one.
enum class HostKind {
  kUnicast,           // a usable host address
  kUnspecified,       // 0.0.0.0
  kLimitedBroadcast,  // 255.255.255.255
  kMulticast,         // 224.0.0.0/4
  kLoopback,          // 127.0.0.0/8
};
HostKind KindOfHost(uint32_t ip);

// Whether the one bits of `mask` all come before its zero bits (0.0.0.0 included).
bool MaskContiguous(uint32_t mask);

enum class AddressProblem {
  kTargetNotUnicast,      // target: a broadcast, multicast or loopback address
  kIpNotUnicast,          // ip: 0.0.0.0, a broadcast, multicast or loopback address
  kMaskEmpty,             // mask 0.0.0.0: every address would be on the link
  kMaskNotContiguous,     // mask with holes
  kIpIsNetwork,           // ip is the network address of its subnet
  kIpIsBroadcast,         // ip is the broadcast address of its subnet
  kGatewayIsIp,           // gateway is the device's own ip
  kGatewayOutsideSubnet,  // gateway is not in the subnet of ip and mask
  kGatewayIsBroadcast,    // gateway is the broadcast address of the subnet
};

struct AddressIssue {
  AddressProblem problem;
  uint32_t address = 0;                // the address at fault (the mask for the mask problems)
  HostKind kind = HostKind::kUnicast;  // for the two "not unicast" problems
};

// The address fields a device will hold; a field not known (a device not read, a value the
// batch does not give) is nullopt and is not checked, nor is what depends on it.
struct PlannedAddresses {
  std::optional<uint32_t> ip;
  std::optional<uint32_t> mask;
  std::optional<uint32_t> gateway;
  std::optional<uint32_t> target;
};

// Every problem of one device's addresses, in this order: the target (0.0.0.0, none, is
// allowed), the ip, the mask (a mask problem ends the checks: there is no subnet to check the
// rest against), the ip against its subnet (a /31 or /32 has no network or broadcast address
// of its own), and the gateway (0.0.0.0, none, is allowed).
std::vector<AddressIssue> CheckAddresses(const PlannedAddresses& addresses);

// A device as a list of the segment shows it: its MAC and the address it announced.
struct ListedDevice {
  MacAddress mac{};
  Ipv4Address ip{};
};

// The devices other than `mac` that announce `ip`, each MAC once (a device heard on two
// interfaces is listed twice), in list order.
std::vector<MacAddress> OtherHolders(uint32_t ip, const MacAddress& mac,
                                     std::span<const ListedDevice> listed);

}  // namespace linkprobe::net
