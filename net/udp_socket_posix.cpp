// The socket calls on POSIX systems.
#include "net/udp_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace linkprobe::net {

int32_t CreateUdpSocket() {
  return ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
}

int SetReceiveBuffer(int32_t socket, int bytes) {
  return ::setsockopt(socket, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes) == 0 ? 0 : -1;
}

int SetBroadcast(int32_t socket) {
  const int one = 1;
  return ::setsockopt(socket, SOL_SOCKET, SO_BROADCAST, &one, sizeof one) == 0 ? 0 : -1;
}

int BindToInterface(int32_t socket, const std::string& interface) {
  return ::setsockopt(socket, SOL_SOCKET, SO_BINDTODEVICE, interface.c_str(),
                      static_cast<socklen_t>(interface.size())) == 0
             ? 0
             : -1;
}

int BindUdpSocket(int32_t socket, const Ipv4Address& address, uint16_t port) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  std::memcpy(&sa.sin_addr, address.data(), address.size());  // written order is network order
  sa.sin_port = htons(port);
  return ::bind(socket, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0 ? 0 : -1;
}

uint16_t BoundPort(int32_t socket) {
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  if (::getsockname(socket, reinterpret_cast<sockaddr*>(&sa), &len) != 0) return 0;
  return ntohs(sa.sin_port);
}

int WaitReadable(int32_t socket, int timeout_ms) {
  pollfd p{};
  p.fd = socket;
  p.events = POLLIN;
  const int n = ::poll(&p, 1, timeout_ms);
  if (n < 0) return -1;
  if (n == 0) return 0;
  return (p.revents & POLLIN) != 0 ? 1 : -1;
}

int64_t ReceiveDatagram(int32_t socket, uint8_t* buffer, std::size_t capacity,
                        SourceAddress* source) {
  sockaddr_in from{};
  socklen_t from_len = sizeof from;
  // MSG_TRUNC makes a UDP receive return the datagram's real length, so an oversized one
  // can be told from one that just fits.
  const ssize_t n = ::recvfrom(socket, buffer, capacity, MSG_TRUNC,
                               reinterpret_cast<sockaddr*>(&from), &from_len);
  if (n >= 0) KeepSource(from, AF_INET, source);
  return n;
}

int64_t SendDatagram(int32_t socket, const uint8_t* data, std::size_t size,
                     const Ipv4Address& address, uint16_t port) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  std::memcpy(&to.sin_addr, address.data(), address.size());
  to.sin_port = htons(port);
  return ::sendto(socket, data, size, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

bool IsSocketOpen(int32_t socket) {
  return socket >= 0 && ::fcntl(socket, F_GETFD) != -1;
}

void CloseUdpSocket(int32_t socket) {
  if (socket >= 0) ::close(socket);
}

}  // namespace linkprobe::net
