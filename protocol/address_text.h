// The text forms of the addresses that requests and replies carry: MAC addresses (and unit
// ids, which have the same six-byte shape) and IPv4 addresses. Every layer and front end
// reads and writes them through these functions, so a text means the same everywhere.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "protocol/packet.h"

namespace linkprobe {

// "00:1A:2B:3C:4D:5E" (':' or '-' between every two digits) or the 12 digits alone; hex
// digits in either case. Nothing else: no other separator, no separator out of place, no
// surrounding space.
std::optional<MacAddress> ParseMac(std::string_view text);

// "00:1A:2B:3C:4D:5E": upper-case pairs joined by ':'.
std::string FormatMac(const MacAddress& mac);

// A dotted quad: exactly four decimal fields of 1 to 3 digits, each 0..255, a field
// starting with 0 only when it is "0"; no sign, space or other character anywhere.
std::optional<Ipv4Address> ParseIpv4(std::string_view text);

// "192.168.1.10": the four bytes in order, in decimal.
std::string FormatIp(const uint8_t* four_bytes);
inline std::string FormatIp(const Ipv4Address& address) {
  return FormatIp(address.data());
}

}  // namespace linkprobe
