// The datagram socket on Windows (Winsock 2).
#include <winsock2.h>
#include <ws2tcpip.h>
// After winsock2.h:
#include <mswsock.h>

#include <cstring>
#include <vector>

#include "platform/datagram_socket.h"
#include "platform/datagram_socket_parts.h"
#include "platform/windows_text.h"

namespace linkprobe::platform {
namespace {

SOCKET Handle(int32_t socket) {
  return static_cast<SOCKET>(static_cast<uint32_t>(socket));
}

bool SetOption(int32_t socket, int name) {
  const BOOL one = TRUE;
  return ::setsockopt(Handle(socket), SOL_SOCKET, name, reinterpret_cast<const char*>(&one),
                      sizeof one) == 0;
}

}  // namespace

int32_t OpenDatagramSocket(PortSharing sharing) {
  if (!WinsockReady()) return -1;
  const SOCKET s = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  if (s == INVALID_SOCKET) return -1;
  // Not inherited by child processes, as SOCK_CLOEXEC on POSIX.
  SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
  // By default an ICMP "port unreachable" for an earlier send fails the next receive with
  // WSAECONNRESET.
  BOOL report = FALSE;
  DWORD returned = 0;
  WSAIoctl(s, SIO_UDP_CONNRESET, &report, sizeof report, nullptr, 0, &returned, nullptr, nullptr);
  const int32_t handle = static_cast<int32_t>(s);
  // Exclusive: no other program may bind the port beside this one, even one asking for
  // address reuse. Shared: address reuse lets several sockets bind it, as port reuse on Linux.
  if (!SetOption(handle, sharing == PortSharing::kExclusive ? SO_EXCLUSIVEADDRUSE : SO_REUSEADDR)) {
    const int reason = WSAGetLastError();
    ::closesocket(s);
    WSASetLastError(reason);
    return -1;
  }
  return handle;
}

bool SetDatagramBroadcast(int32_t socket) {
  return SetOption(socket, SO_BROADCAST);
}

bool SetDatagramReceiveBuffer(int32_t socket, int bytes) {
  return ::setsockopt(Handle(socket), SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&bytes),
                      sizeof bytes) == 0;
}

int DatagramReceiveBuffer(int32_t socket) {
  int bytes = 0;
  int len = sizeof bytes;
  return ::getsockopt(Handle(socket), SOL_SOCKET, SO_RCVBUF, reinterpret_cast<char*>(&bytes),
                      &len) == 0
             ? bytes
             : -1;
}

bool BindDatagramSocket(int32_t socket, const Ipv4& address, uint16_t port) {
  const sockaddr_in sa = parts::Address<sockaddr_in>(AF_INET, address, port);
  return ::bind(Handle(socket), reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0;
}

uint16_t DatagramSocketPort(int32_t socket) {
  sockaddr_in sa{};
  int len = sizeof sa;
  if (::getsockname(Handle(socket), reinterpret_cast<sockaddr*>(&sa), &len) != 0) return 0;
  return parts::PortOf(sa);
}

int WaitReadable(const int32_t* handles, bool* readable, std::size_t count, int timeout_ms) {
  std::vector<WSAPOLLFD> fds(count);
  for (std::size_t i = 0; i < count; ++i) {
    fds[i].fd = Handle(handles[i]);
    fds[i].events = POLLRDNORM;
  }
  const int n = ::WSAPoll(fds.data(), static_cast<ULONG>(fds.size()), timeout_ms);
  if (n < 0) return -1;
  return parts::CountReadable(fds, POLLRDNORM, POLLERR | POLLNVAL, readable);
}

int64_t ReceiveDatagram(int32_t socket, uint8_t* buffer, std::size_t capacity, DatagramPeer* from) {
  sockaddr_in sa{};
  int len = sizeof sa;
  const int n = ::recvfrom(Handle(socket), reinterpret_cast<char*>(buffer),
                           static_cast<int>(capacity), 0, reinterpret_cast<sockaddr*>(&sa), &len);
  parts::KeepPeer(n != SOCKET_ERROR ? sa : sockaddr_in{}, AF_INET, from);
  if (n != SOCKET_ERROR) return n;
  // A datagram larger than the buffer fills it and fails with WSAEMSGSIZE; its full length
  // is not told, only that it exceeded the buffer.
  if (WSAGetLastError() == WSAEMSGSIZE) return static_cast<int64_t>(capacity) + 1;
  return -1;
}

int64_t SendDatagram(int32_t socket, const uint8_t* data, std::size_t size, const Ipv4& address,
                     uint16_t port) {
  const sockaddr_in to = parts::Address<sockaddr_in>(AF_INET, address, port);
  const int sent =
      ::sendto(Handle(socket), reinterpret_cast<const char*>(data), static_cast<int>(size), 0,
               reinterpret_cast<const sockaddr*>(&to), sizeof to);
  return sent == SOCKET_ERROR ? -1 : sent;
}

bool IsDatagramSocketOpen(int32_t socket) {
  if (socket < 0) return false;
  int type = 0;
  int len = sizeof type;
  return ::getsockopt(Handle(socket), SOL_SOCKET, SO_TYPE, reinterpret_cast<char*>(&type), &len) ==
         0;
}

void CloseDatagramSocket(int32_t socket) {
  if (socket >= 0) ::closesocket(Handle(socket));
}

std::string LastSocketError() {
  return SystemMessage(WSAGetLastError());
}

}  // namespace linkprobe::platform
