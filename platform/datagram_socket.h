// The one UDP socket primitive over IPv4 that the tool's endpoint and the simulator share:
// open, options, bind, a bounded wait, one receive with the sender's address, one send, close,
// and the system's reason for a failure. One half per platform (datagram_socket_posix.cpp,
// datagram_socket_win.cpp). Handles travel as int32_t (Windows keeps SOCKET values within 32
// bits); addresses are in written order ({127, 0, 0, 1}).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace linkprobe::platform {

using Ipv4 = std::array<uint8_t, 4>;

// Who sent a datagram, as the receive reported it.
struct DatagramPeer {
  Ipv4 ip{};
  uint16_t port = 0;
  bool ipv4 = false;  // false when the sender was of another family (its address is unknown)
};

enum class PortSharing {
  // No other socket binds the port beside this one: the tool's socket. No address reuse is
  // asked for, and on Windows the port is claimed for exclusive use.
  kExclusive,
  // Several sockets (simulators) bind the same port: address reuse, and port reuse on Linux.
  kShared,
};

// A new socket, not inherited by child processes. On Windows an ICMP "port unreachable" for
// an earlier send does not fail the next receive (a peer that is gone must not stop the
// others). -1 on failure, with the reason in LastSocketError().
int32_t OpenDatagramSocket(PortSharing sharing);

// Each is true on success; on failure the reason is in LastSocketError().
[[nodiscard]] bool SetDatagramBroadcast(int32_t socket);
// Asks for a receive buffer of `bytes` (the kernel may cap it).
[[nodiscard]] bool SetDatagramReceiveBuffer(int32_t socket, int bytes);
// The receive buffer the system granted, as it reports it (Linux doubles what it grants, for
// its bookkeeping, and counts each datagram with that bookkeeping); -1 when it cannot say.
int DatagramReceiveBuffer(int32_t socket);
[[nodiscard]] bool BindDatagramSocket(int32_t socket, const Ipv4& address, uint16_t port);

// The port the socket is bound to, or 0.
uint16_t DatagramSocketPort(int32_t socket);

// Waits at most `timeout_ms` (-1: without limit) until one of `count` handles is readable and
// marks each in `readable`. The number readable; 0 when the time ran out or a signal
// interrupted the wait (the caller looks at its state and waits again); -1 when the wait
// failed or a handle reported an error or was not open. POSIX takes any descriptor, Windows
// sockets only.
int WaitReadable(const int32_t* handles, bool* readable, std::size_t count, int timeout_ms);

// Receives one datagram into `buffer`: its length, a length beyond `capacity` when it did not
// fit (its tail is lost; POSIX reports the full length, Windows only that it was cut), or -1.
// With `from`, the sender goes there.
int64_t ReceiveDatagram(int32_t socket, uint8_t* buffer, std::size_t capacity,
                        DatagramPeer* from = nullptr);

// One send: the count sent, or -1.
int64_t SendDatagram(int32_t socket, const uint8_t* data, std::size_t size, const Ipv4& address,
                     uint16_t port);

// Whether the handle still names an open socket.
bool IsDatagramSocketOpen(int32_t socket);

void CloseDatagramSocket(int32_t socket);

// The reason the last failed call on this thread gave, in words.
std::string LastSocketError();

}  // namespace linkprobe::platform
