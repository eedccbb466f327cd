// The socket calls on Windows (Winsock 2). Handles are SOCKET values, which Windows keeps
// within 32 bits, so they travel as the same int32_t as on POSIX.
// The shared header first: the Windows headers define `interface` as a macro.
#include "net/udp_socket.h"

#include <winsock2.h>
#include <ws2tcpip.h>
// After winsock2.h:
#include <iphlpapi.h>
#include <mswsock.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/network_interfaces.h"
#include "platform/windows_text.h"

namespace linkprobe::net {
namespace {

using platform::WinsockReady;

SOCKET Handle(int32_t socket) {
  return static_cast<SOCKET>(static_cast<uint32_t>(socket));
}

// The index of the interface with that friendly name, or the number itself; 0 when none.
ULONG InterfaceIndex(const std::string& name) {
  char* end = nullptr;
  const unsigned long number = std::strtoul(name.c_str(), &end, 10);
  if (!name.empty() && end != nullptr && *end == '\0') return number;
  for (const auto& i : platform::ListNetworkInterfaces()) {
    if (i.name == name) return i.index;
  }
  return 0;
}

}  // namespace

int32_t CreateUdpSocket() {
  if (!WinsockReady()) return -1;
  const SOCKET s = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  if (s == INVALID_SOCKET) return -1;
  // Not inherited by child processes, as SOCK_CLOEXEC on POSIX.
  SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
  // By default an ICMP "port unreachable" for an earlier send fails the next receive with
  // WSAECONNRESET; a device that is gone must not stop the replies of the others.
  BOOL report = FALSE;
  DWORD returned = 0;
  WSAIoctl(s, SIO_UDP_CONNRESET, &report, sizeof report, nullptr, 0, &returned, nullptr, nullptr);
  // No other program may bind the port beside this one, even one asking for address reuse.
  const BOOL exclusive = TRUE;
  ::setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive),
               sizeof exclusive);
  return static_cast<int32_t>(s);
}

int SetReceiveBuffer(int32_t socket, int bytes) {
  return ::setsockopt(Handle(socket), SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&bytes),
                      sizeof bytes) == 0
             ? 0
             : -1;
}

int SetBroadcast(int32_t socket) {
  const BOOL one = TRUE;
  return ::setsockopt(Handle(socket), SOL_SOCKET, SO_BROADCAST, reinterpret_cast<const char*>(&one),
                      sizeof one) == 0
             ? 0
             : -1;
}

int BindToInterface(int32_t socket, const std::string& name) {
  const ULONG index = InterfaceIndex(name);
  if (index == 0) return -1;
  // IP_UNICAST_IF takes the index in network order for IPv4; it steers broadcasts as well.
  const DWORD value = htonl(index);
  return ::setsockopt(Handle(socket), IPPROTO_IP, IP_UNICAST_IF,
                      reinterpret_cast<const char*>(&value), sizeof value) == 0
             ? 0
             : -1;
}

int BindUdpSocket(int32_t socket, const Ipv4Address& address, uint16_t port) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  std::memcpy(&sa.sin_addr, address.data(), address.size());  // written order is network order
  sa.sin_port = htons(port);
  return ::bind(Handle(socket), reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0 ? 0 : -1;
}

uint16_t BoundPort(int32_t socket) {
  sockaddr_in sa{};
  int len = sizeof sa;
  if (::getsockname(Handle(socket), reinterpret_cast<sockaddr*>(&sa), &len) != 0) return 0;
  return ntohs(sa.sin_port);
}

int WaitReadable(int32_t socket, int timeout_ms) {
  WSAPOLLFD p{};
  p.fd = Handle(socket);
  p.events = POLLRDNORM;
  const int n = ::WSAPoll(&p, 1, timeout_ms);
  if (n < 0) return -1;
  if (n == 0) return 0;
  return (p.revents & POLLRDNORM) != 0 ? 1 : -1;
}

int64_t ReceiveDatagram(int32_t socket, uint8_t* buffer, std::size_t capacity,
                        SourceAddress* source) {
  sockaddr_in from{};
  int from_len = sizeof from;
  const int n =
      ::recvfrom(Handle(socket), reinterpret_cast<char*>(buffer), static_cast<int>(capacity), 0,
                 reinterpret_cast<sockaddr*>(&from), &from_len);
  if (n != SOCKET_ERROR) {
    KeepSource(from, AF_INET, source);
    return n;
  }
  // A datagram larger than the buffer fills it and fails with WSAEMSGSIZE; its full length
  // is not told, only that it exceeded the buffer.
  if (WSAGetLastError() == WSAEMSGSIZE) return static_cast<int64_t>(capacity) + 1;
  return -1;
}

int64_t SendDatagram(int32_t socket, const uint8_t* data, std::size_t size,
                     const Ipv4Address& address, uint16_t port) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  std::memcpy(&to.sin_addr, address.data(), address.size());
  to.sin_port = htons(port);
  return ::sendto(Handle(socket), reinterpret_cast<const char*>(data), static_cast<int>(size), 0,
                  reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

bool IsSocketOpen(int32_t socket) {
  if (socket < 0) return false;
  int type = 0;
  int len = sizeof type;
  return ::getsockopt(Handle(socket), SOL_SOCKET, SO_TYPE, reinterpret_cast<char*>(&type), &len) ==
         0;
}

void CloseUdpSocket(int32_t socket) {
  if (socket >= 0) ::closesocket(Handle(socket));
}

}  // namespace linkprobe::net
