// Helpers for the net tests: a UDP peer on loopback that plays the device, packet builders
// and a collector that drains the endpoint's messages and slots.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "net/endpoint.h"
#include "net/udp_socket.h"
#include "protocol/packet.h"
#include "protocol/seal.h"
#include "testkit/fleet.h"

namespace linkprobe::net::testing {

using Packet = std::array<uint8_t, PACKET_SIZE>;
using Bytes = std::vector<uint8_t>;

inline constexpr std::chrono::milliseconds kDeadline{3000};
inline constexpr Ipv4Address kLoopback = {127, 0, 0, 1};

// A loopback socket on an ephemeral port.
class Peer {
 public:
  Peer() {
    socket_ = CreateUdpSocket();
    if (socket_ >= 0 && BindUdpSocket(socket_, kLoopback, 0) == 0) port_ = BoundPort(socket_);
  }
  ~Peer() { CloseUdpSocket(socket_); }
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  uint16_t port() const { return port_; }

  void SendTo(uint16_t port, const uint8_t* data, std::size_t size) const {
    ASSERT_EQ(static_cast<int64_t>(size), SendDatagram(socket_, data, size, kLoopback, port));
  }
  void SendTo(uint16_t port, const Bytes& data) const { SendTo(port, data.data(), data.size()); }
  void SendTo(uint16_t port, const Packet& p) const { SendTo(port, p.data(), p.size()); }

  // The next datagram, or an empty vector when none comes within `timeout_ms`.
  Bytes Receive(int timeout_ms = 3000) const {
    Bytes buffer(4096);
    if (WaitReadable(socket_, timeout_ms) != 1) return {};
    const int64_t n = ReceiveDatagram(socket_, buffer.data(), buffer.size());
    if (n < 0) return {};
    buffer.resize(static_cast<std::size_t>(n));
    return buffer;
  }

 private:
  int32_t socket_ = -1;
  uint16_t port_ = 0;
};

// The endpoint on 127.0.0.1 that sends to a peer's port (the tiers' shared builder).
inline EndpointConfig LoopbackConfig(uint16_t device_port) {
  return support::LoopbackEndpoint(device_port);
}

inline const MacAddress kMacA = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
inline const MacAddress kMacB = {0x02, 0x00, 0x00, 0x00, 0x00, 0x0B};
inline const UnitId kUnitA = {1, 2, 3, 4, 5, 6};
inline const UnitId kUnitB = {9, 9, 9, 9, 9, 9};

// A reply with a recognisable payload (byte i of the payload is i ^ `salt`).
inline Packet MakeReply(uint16_t command, uint16_t argument, const MacAddress& mac = kMacA,
                        const UnitId& unit = kUnitA, uint8_t salt = 0x5A) {
  Packet p{};
  for (std::size_t i = 0; i < PAYLOAD_SIZE; ++i) {
    p[OFF_PAYLOAD + i] = static_cast<uint8_t>(i ^ salt);
  }
  SetPacketMac(p.data(), mac);
  SetPacketUnitId(p.data(), unit);
  SetPacketCommand(p.data(), command);
  SetPacketArgument(p.data(), argument);
  return p;
}

inline Packet Sealed(Packet p, const PasswordKey& key) {
  SealPacket(p.data(), key);
  return p;
}

// A discovery reply (0x84) as a device sends it: unsealed, DiscoveryInfo in the payload.
inline Packet MakeDiscoveryReply(const MacAddress& mac, const UnitId& unit,
                                 std::array<uint8_t, 4> ip, const std::string& alias_bytes,
                                 uint32_t info_seed = 7) {
  Packet p{};
  SetPacketMac(p.data(), mac);
  SetPacketUnitId(p.data(), unit);
  SetPacketCommand(p.data(), REPLY_DISCOVER);
  for (std::size_t i = 0; i < 12; ++i) p[OFF_PAYLOAD + i] = static_cast<uint8_t>(info_seed + i);
  for (std::size_t i = 0; i < 4; ++i) p[OFF_PAYLOAD + 12 + i] = ip[i];
  for (std::size_t i = 0; i < alias_bytes.size() && 48 + i < PACKET_SIZE; ++i) {
    p[48 + i] = static_cast<uint8_t>(alias_bytes[i]);
  }
  return p;
}

inline bool SamePacket(const uint8_t* a, const Packet& b) {
  return std::equal(b.begin(), b.end(), a);
}

}  // namespace linkprobe::net::testing
