// The tool's socket on platform's datagram socket: the port is its own (no address reuse;
// exclusive on Windows), and a receive's sender becomes a SourceAddress.
#include "net/udp_socket.h"

#include "platform/datagram_socket.h"

namespace linkprobe::net {
namespace {

// A sender of another family than IPv4 stays unknown.
void KeepSource(const platform::DatagramPeer& from, SourceAddress* out) {
  if (out == nullptr) return;
  *out = SourceAddress{};
  if (!from.ipv4) return;
  out->ip = from.ip;
  out->port = from.port;
}

}  // namespace

int32_t CreateUdpSocket() {
  return platform::OpenDatagramSocket(platform::PortSharing::kExclusive);
}

int SetBroadcast(int32_t socket) {
  return platform::SetDatagramBroadcast(socket) ? 0 : -1;
}

int SetReceiveBuffer(int32_t socket, int bytes) {
  return platform::SetDatagramReceiveBuffer(socket, bytes) ? 0 : -1;
}

int ReceiveBufferSize(int32_t socket) {
  return platform::DatagramReceiveBuffer(socket);
}

int BindUdpSocket(int32_t socket, const Ipv4Address& address, uint16_t port) {
  return platform::BindDatagramSocket(socket, address, port) ? 0 : -1;
}

uint16_t BoundPort(int32_t socket) {
  return platform::DatagramSocketPort(socket);
}

int WaitReadable(int32_t socket, int timeout_ms) {
  bool readable = false;
  const int n = platform::WaitReadable(&socket, &readable, 1, timeout_ms);
  return n < 0 ? -1 : (readable ? 1 : 0);
}

int64_t ReceiveDatagram(int32_t socket, uint8_t* buffer, std::size_t capacity,
                        SourceAddress* source) {
  platform::DatagramPeer from;
  const int64_t n = platform::ReceiveDatagram(socket, buffer, capacity, &from);
  if (n >= 0) KeepSource(from, source);
  return n;
}

int64_t SendDatagram(int32_t socket, const uint8_t* data, std::size_t size,
                     const Ipv4Address& address, uint16_t port) {
  return platform::SendDatagram(socket, data, size, address, port);
}

bool IsSocketOpen(int32_t socket) {
  return platform::IsDatagramSocketOpen(socket);
}

void CloseUdpSocket(int32_t socket) {
  platform::CloseDatagramSocket(socket);
}

}  // namespace linkprobe::net
