// What the endpoint moves datagrams through. The UDP socket (net/udp_transport.h) is the one
// the programs use; an implementation without a socket can stand in for it, so the receiver
// thread's classification runs unchanged on datagrams that never touched the network.
#pragma once

#include <cstddef>
#include <cstdint>

#include "net/source_address.h"
#include "protocol/packet.h"

namespace linkprobe::net {

struct EndpointConfig;

// How opening the endpoint went. Anything but kOpen leaves the endpoint unable to receive.
enum class OpenStatus {
  kOpen,
  kNoSocket,         // no socket could be created
  kInterfaceFailed,  // the named interface could not be bound (it may not exist)
  kBindFailed,       // the local port is taken (by another program or user) or not allowed
};

// The result of opening a transport: a handle the other calls take (-1: none, and nothing
// can be sent or received), how it went, and the local port it is bound to (0: none).
struct TransportOpening {
  int32_t handle = -1;
  OpenStatus status = OpenStatus::kNoSocket;
  uint16_t local_port = 0;
  // The receive buffer the system granted, as it reports it; -1 unknown or none.
  int receive_buffer_granted = -1;
};

// The endpoint calls Open and Close from the window thread, Receive from its receiver thread
// only, and Send from either. A handle stays valid until Close(handle) returns; the endpoint
// closes only after its receiver thread has ended.
class DatagramTransport {
 public:
  virtual ~DatagramTransport() = default;

  virtual TransportOpening Open(const EndpointConfig& config) = 0;

  // One datagram of `size` bytes to `address`:`port`. Returns `size` when it went out, -1
  // when it did not.
  virtual int64_t Send(int32_t handle, const uint8_t* data, std::size_t size,
                       const Ipv4Address& address, uint16_t port) = 0;

  // Waits at most `timeout_ms` for one datagram and copies it into `buffer`. Returns its
  // length (beyond `capacity` when it did not fit and its tail is lost), 0 when none came in
  // time or the wait was woken, -1 on failure. The sender goes to `from`.
  virtual int64_t Receive(int32_t handle, uint8_t* buffer, std::size_t capacity,
                          SourceAddress* from, int timeout_ms) = 0;

  // Ends a Receive that is waiting now, so that a stop request is seen at once. A transport
  // whose waits are short anyway may do nothing.
  virtual void Wake() {}

  virtual void Close(int32_t handle) = 0;
};

}  // namespace linkprobe::net
