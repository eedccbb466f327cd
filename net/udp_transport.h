// The endpoint's transport on a UDP socket: the tool's own port (no address reuse), a large
// receive buffer, broadcasting on, optionally bound to one interface.
#pragma once

#include "net/datagram_transport.h"

namespace linkprobe::net {

class UdpTransport final : public DatagramTransport {
 public:
  // Creates and binds the socket to the config's address, port and interface. A failed
  // interface or bind is reported in the status while the socket stays open, so that the
  // endpoint can still send.
  TransportOpening Open(const EndpointConfig& config) override;
  int64_t Send(int32_t handle, const uint8_t* data, std::size_t size, const Ipv4Address& address,
               uint16_t port) override;
  // The wait is the socket's own; it ends within `timeout_ms`, so Wake has nothing to do.
  int64_t Receive(int32_t handle, uint8_t* buffer, std::size_t capacity, SourceAddress* from,
                  int timeout_ms) override;
  void Close(int32_t handle) override;
};

}  // namespace linkprobe::net
