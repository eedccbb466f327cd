// The datagram socket on POSIX systems.
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/datagram_socket.h"
#include "platform/datagram_socket_parts.h"

namespace linkprobe::platform {
namespace {

bool SetOption(int32_t socket, int name) {
  const int one = 1;
  return ::setsockopt(socket, SOL_SOCKET, name, &one, sizeof one) == 0;
}

}  // namespace

int32_t OpenDatagramSocket(PortSharing sharing) {
  const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
  if (s < 0 || sharing == PortSharing::kExclusive) return s;
  if (!SetOption(s, SO_REUSEADDR) || !SetOption(s, SO_REUSEPORT)) {
    const int reason = errno;
    ::close(s);
    errno = reason;
    return -1;
  }
  return s;
}

bool SetDatagramBroadcast(int32_t socket) {
  return SetOption(socket, SO_BROADCAST);
}

bool SetDatagramReceiveBuffer(int32_t socket, int bytes) {
  return ::setsockopt(socket, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes) == 0;
}

int DatagramReceiveBuffer(int32_t socket) {
  int bytes = 0;
  socklen_t len = sizeof bytes;
  return ::getsockopt(socket, SOL_SOCKET, SO_RCVBUF, &bytes, &len) == 0 ? bytes : -1;
}

bool BindDatagramSocket(int32_t socket, const Ipv4& address, uint16_t port) {
  const sockaddr_in sa = parts::Address<sockaddr_in>(AF_INET, address, port);
  return ::bind(socket, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0;
}

uint16_t DatagramSocketPort(int32_t socket) {
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  if (::getsockname(socket, reinterpret_cast<sockaddr*>(&sa), &len) != 0) return 0;
  return parts::PortOf(sa);
}

int WaitReadable(const int32_t* handles, bool* readable, std::size_t count, int timeout_ms) {
  std::vector<pollfd> fds(count);
  for (std::size_t i = 0; i < count; ++i) fds[i] = pollfd{handles[i], POLLIN, 0};
  const int n = ::poll(fds.data(), fds.size(), timeout_ms);
  if (n < 0) return errno == EINTR ? 0 : -1;
  return parts::CountReadable(fds, POLLIN, POLLERR | POLLNVAL, readable);
}

int64_t ReceiveDatagram(int32_t socket, uint8_t* buffer, std::size_t capacity, DatagramPeer* from) {
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  // MSG_TRUNC makes a UDP receive return the datagram's real length, so an oversized one
  // can be told from one that just fits.
  const ssize_t n =
      ::recvfrom(socket, buffer, capacity, MSG_TRUNC, reinterpret_cast<sockaddr*>(&sa), &len);
  parts::KeepPeer(n >= 0 ? sa : sockaddr_in{}, AF_INET, from);
  return n;
}

int64_t SendDatagram(int32_t socket, const uint8_t* data, std::size_t size, const Ipv4& address,
                     uint16_t port) {
  const sockaddr_in to = parts::Address<sockaddr_in>(AF_INET, address, port);
  return ::sendto(socket, data, size, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

bool IsDatagramSocketOpen(int32_t socket) {
  return socket >= 0 && ::fcntl(socket, F_GETFD) != -1;
}

void CloseDatagramSocket(int32_t socket) {
  if (socket >= 0) ::close(socket);
}

std::string LastSocketError() {
  return std::strerror(errno);
}

}  // namespace linkprobe::platform
