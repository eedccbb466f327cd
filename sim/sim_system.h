// What the simulator needs from the system: its UDP socket (sim_system.cpp, on platform's
// datagram socket), and per platform (sim_system_posix.cpp, sim_system_win.cpp) a wake-up
// that ends the wait of its loop and its private log file. Addresses are IPv4 words in
// network order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace linkprobe::sim::sim_system {

// A UDP socket bound to `address`:`port` that may broadcast and shares its port with other
// simulators; -1 with `*error` set ("cannot bind ...: reason") otherwise.
int32_t OpenSocket(uint32_t address, uint16_t port, std::string* error);
uint16_t SocketPort(int32_t socket);
void CloseSocket(int32_t socket);

// Something the loop waits on beside the socket; Wake() makes the wait return.
struct Waker {
  int32_t receive = -1;
  int32_t send = -1;
};
[[nodiscard]] bool OpenWaker(Waker* waker, std::string* error);
void Wake(const Waker& waker);
void CloseWaker(Waker* waker);

enum class Ready { kTimeout, kDatagram, kWoken, kError };
// Waits at most `timeout_ms` (-1: without limit) for a datagram or a wake-up; a wake-up wins.
Ready Wait(int32_t socket, const Waker& waker, int timeout_ms);

// One datagram into `buffer`: its length, beyond `capacity` when it did not fit, or -1.
int64_t Receive(int32_t socket, uint8_t* buffer, std::size_t capacity, uint32_t* address,
                uint16_t* port);
// Asks the system to stamp each datagram the socket receives with its arrival time (POSIX:
// the kernel's stamp, taken as the datagram is queued, so a busy loop does not move it).
void EnableArrivalStamps(int32_t socket);
// Receive, and when the datagram arrived: the system's stamp where it gave one, else the time
// of this call (wall clock, nanoseconds since the epoch).
int64_t ReceiveStamped(int32_t socket, uint8_t* buffer, std::size_t capacity, uint32_t* address,
                       uint16_t* port, int64_t* arrived_ns);
// One datagram; an empty string when sent, else the reason.
std::string Send(int32_t socket, const uint8_t* data, std::size_t size, uint32_t address,
                 uint16_t port);

// Opens the log file for writing from its start, readable by its owner only: a symbolic
// link or anything but a regular file is refused. nullptr with `*error` set otherwise.
std::FILE* OpenLogFile(const std::string& path, std::string* error);

// Opens an input file to read: only a regular file, looked at before it is opened (a FIFO
// or a device is never opened), opened without blocking and looked at again. The descriptor,
// or -1 with the reason in `*error`.
int OpenInputFile(const std::string& path, std::string* error);
// One read: the count (0 at the end) or -1.
int64_t ReadFile(int fd, char* buffer, std::size_t size);
void CloseFile(int fd);

// Renames the (closed) log file to `path` + ".1", replacing what that name held (a link
// there is replaced, not followed). False with `*error` set when it could not.
bool RotateLogFile(const std::string& path, std::string* error);

}  // namespace linkprobe::sim::sim_system
