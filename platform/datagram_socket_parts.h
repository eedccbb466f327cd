// What both halves of the datagram socket do with the system's structures, written once: each
// half passes its own sockaddr_in and pollfd (WSAPOLLFD) and its own flags.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/datagram_socket.h"

namespace linkprobe::platform::parts {

// An IPv4 socket address; the port in network order (high byte first).
template <typename SockaddrIn>
SockaddrIn Address(int inet_family, const Ipv4& address, uint16_t port) {
  SockaddrIn sa{};
  sa.sin_family = static_cast<decltype(sa.sin_family)>(inet_family);
  std::memcpy(&sa.sin_addr, address.data(), address.size());  // written order is network order
  const uint8_t bytes[2] = {static_cast<uint8_t>(port >> 8), static_cast<uint8_t>(port)};
  std::memcpy(&sa.sin_port, bytes, sizeof bytes);
  return sa;
}

template <typename SockaddrIn>
uint16_t PortOf(const SockaddrIn& sa) {
  uint8_t bytes[2];
  std::memcpy(bytes, &sa.sin_port, sizeof bytes);  // network order: high byte first
  return static_cast<uint16_t>(bytes[0] << 8 | bytes[1]);
}

// The sender a receive reported; one of another family than `inet_family` stays unknown.
template <typename SockaddrIn>
void KeepPeer(const SockaddrIn& sa, int inet_family, DatagramPeer* from) {
  if (from == nullptr) return;
  *from = DatagramPeer{};
  if (sa.sin_family != inet_family) return;
  std::memcpy(from->ip.data(), &sa.sin_addr, from->ip.size());
  from->port = PortOf(sa);
  from->ipv4 = true;
}

// After a poll that returned: marks the readable handles and counts them; -1 when a handle
// reported an error (or was not open) without anything to read.
template <typename PollFd>
int CountReadable(const std::vector<PollFd>& fds, int readable_event, int error_events,
                  bool* readable) {
  int ready = 0;
  bool failed = false;
  for (std::size_t i = 0; i < fds.size(); ++i) {
    readable[i] = (fds[i].revents & readable_event) != 0;
    ready += readable[i] ? 1 : 0;
    failed = failed || (!readable[i] && (fds[i].revents & error_events) != 0);
  }
  return failed ? -1 : ready;
}

}  // namespace linkprobe::platform::parts
