// The simulator's socket on platform's datagram socket: its port shared with other simulators,
// broadcasts allowed, its wait ended by the waker as well as by a datagram.
#include <cstring>

#include "platform/datagram_socket.h"
#include "protocol/address_text.h"
#include "sim/sim_system.h"

namespace linkprobe::sim::sim_system {
namespace {

// Addresses travel through the simulator as words in network order: their bytes are the
// written order.
platform::Ipv4 Bytes(uint32_t address) {
  platform::Ipv4 bytes;
  std::memcpy(bytes.data(), &address, bytes.size());
  return bytes;
}

}  // namespace

int32_t OpenSocket(uint32_t address, uint16_t port, std::string* error) {
  const int32_t s = platform::OpenDatagramSocket(platform::PortSharing::kShared);
  if (s < 0 || !platform::SetDatagramBroadcast(s) ||
      !platform::BindDatagramSocket(s, Bytes(address), port)) {
    *error = "cannot bind udp " + FormatIp(Bytes(address)) + ":" + std::to_string(port) + ": " +
             platform::LastSocketError();
    platform::CloseDatagramSocket(s);
    return -1;
  }
  return s;
}

uint16_t SocketPort(int32_t socket) {
  return platform::DatagramSocketPort(socket);
}

void CloseSocket(int32_t socket) {
  platform::CloseDatagramSocket(socket);
}

Ready Wait(int32_t socket, const Waker& waker, int timeout_ms) {
  const int32_t handles[2] = {socket, waker.receive};
  bool readable[2] = {false, false};
  const int ready = platform::WaitReadable(handles, readable, 2, timeout_ms);
  if (ready < 0) return Ready::kError;
  if (readable[1]) return Ready::kWoken;
  if (readable[0]) return Ready::kDatagram;
  return Ready::kTimeout;
}

int64_t Receive(int32_t socket, uint8_t* buffer, std::size_t capacity, uint32_t* address,
                uint16_t* port) {
  platform::DatagramPeer from;
  const int64_t n = platform::ReceiveDatagram(socket, buffer, capacity, &from);
  std::memcpy(address, from.ip.data(), from.ip.size());
  *port = from.port;
  return n;
}

std::string Send(int32_t socket, const uint8_t* data, std::size_t size, uint32_t address,
                 uint16_t port) {
  const int64_t sent = platform::SendDatagram(socket, data, size, Bytes(address), port);
  return sent < 0 ? platform::LastSocketError() : std::string();
}

}  // namespace linkprobe::sim::sim_system
