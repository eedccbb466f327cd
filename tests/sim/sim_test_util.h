// Loopback helpers for the simulator tests: a UDP peer with timed receives and request
// builders.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "protocol/key_text.h"
#include "protocol/packet.h"
#include "sim/bridge.h"

namespace linkprobe::sim::test {

// A UDP socket bound to `address`:0, standing in for the tool.
class UdpPeer {
 public:
  explicit UdpPeer(const std::string& address = "127.0.0.1");
  ~UdpPeer();
  UdpPeer(const UdpPeer&) = delete;
  UdpPeer& operator=(const UdpPeer&) = delete;

  uint16_t port() const { return port_; }
  void SendTo(uint16_t port, const uint8_t* data, std::size_t size,
              const std::string& address = "127.0.0.1");
  void SendTo(uint16_t port, const Datagram& d) { SendTo(port, d.data(), d.size()); }
  // The next datagram, or nothing after `timeout`.
  std::optional<std::vector<uint8_t>> Receive(
      std::chrono::milliseconds timeout = std::chrono::seconds(5));

 private:
  int socket_ = -1;
  uint16_t port_ = 0;
};

// A TCP connection to a web service on loopback that sends a request one byte at a time.
class TrickleClient {
 public:
  explicit TrickleClient(uint16_t port);
  ~TrickleClient();
  TrickleClient(const TrickleClient&) = delete;
  TrickleClient& operator=(const TrickleClient&) = delete;

  bool connected() const { return connected_; }
  // The next byte of a request head that never ends ("GET / HTTP/1.1\r\nX-Slow: aaaa...").
  void SendByte();
  // Whether the service has closed its side (what it sent before is read and dropped).
  bool ClosedByPeer();

 private:
  int socket_ = -1;
  bool connected_ = false;
  std::size_t sent_ = 0;
};

Datagram DiscoveryRequest();

// A request to `bridge`, sealed under `password` (device bytes).
Datagram SealedRequest(const BridgeSetup& bridge, uint16_t command, uint16_t argument,
                       const std::vector<uint8_t>& payload, const std::string& password);

// Opens a copy of `reply` under `password`; nothing when the tag does not match.
std::optional<Datagram> Open(const std::vector<uint8_t>& reply, const std::string& password);

std::vector<uint8_t> TextPage(const std::string& text);

}  // namespace linkprobe::sim::test
