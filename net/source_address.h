// Where a datagram came from: the sender's IPv4 address and UDP port, as the socket reported
// them. Nothing vouches for it on a shared segment, but it tells apart two hosts that answer
// with the same header.
#pragma once

#include <cstdint>
#include <string>

#include "protocol/address_text.h"
#include "protocol/packet.h"

namespace linkprobe::net {

struct SourceAddress {
  Ipv4Address ip{};
  uint16_t port = 0;  // 0: not known (a datagram that did not come through a socket)
  bool known() const { return port != 0; }
  bool operator==(const SourceAddress&) const = default;
};

// "192.168.1.10:50000".
inline std::string FormatSource(const SourceAddress& source) {
  return FormatIp(source.ip) + ":" + std::to_string(source.port);
}

}  // namespace linkprobe::net
