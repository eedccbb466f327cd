// The net layer's only contact with the socket API: the tool's UDP socket, its options, the
// bounded wait, one receive and one send. udp_socket.cpp puts them on platform's datagram
// socket with the tool's policy (a port of its own, the sender kept as a SourceAddress);
// binding to a device is the one call a file per platform makes (udp_socket_posix.cpp,
// udp_socket_win.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "net/source_address.h"
#include "protocol/packet.h"

namespace linkprobe::net {

// A new AF_INET/SOCK_DGRAM/IPPROTO_UDP socket: its handle, or -1.
int32_t CreateUdpSocket();

// Each returns 0 on success and -1 on failure.
int SetBroadcast(int32_t socket);
// Asks for a receive buffer of `bytes` (the kernel caps it at its rmem_max, doubled).
int SetReceiveBuffer(int32_t socket, int bytes);
// The receive buffer the kernel granted, as it reports it, or -1.
int ReceiveBufferSize(int32_t socket);
// Sends through the named interface only (Linux: its name; Windows: its friendly name, as
// the interface listing gives it, or its index).
int BindToInterface(int32_t socket, const std::string& interface);
int BindUdpSocket(int32_t socket, const Ipv4Address& address, uint16_t port);

// The port the socket is bound to, or 0.
uint16_t BoundPort(int32_t socket);

// Waits until the socket is readable, at most `timeout_ms`: 1 readable, 0 timed out, -1 error.
int WaitReadable(int32_t socket, int timeout_ms);

// Receives one datagram into `buffer`. Returns the datagram's length, or a length beyond
// `capacity` when the datagram did not fit (its tail is lost; POSIX reports the full length,
// Windows only that it was cut), or -1 on failure. With `from`, the sender's address goes
// there.
int64_t ReceiveDatagram(int32_t socket, uint8_t* buffer, std::size_t capacity,
                        SourceAddress* from = nullptr);

// One sendto with flags 0; returns what sendto returned.
int64_t SendDatagram(int32_t socket, const uint8_t* data, std::size_t size,
                     const Ipv4Address& address, uint16_t port);

// Whether the handle still names an open descriptor.
bool IsSocketOpen(int32_t socket);

void CloseUdpSocket(int32_t socket);

}  // namespace linkprobe::net
