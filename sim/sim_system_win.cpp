// The simulator's system calls on Windows: Winsock, a loopback datagram to itself as the
// wake-up (WSAPoll waits on sockets only), and the log file through the wide C runtime calls.
#include <winsock2.h>
#include <ws2tcpip.h>
// After winsock2.h:
#include <fcntl.h>
#include <io.h>
#include <mswsock.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/windows_text.h"
#include "protocol/address_text.h"
#include "sim/sim_system.h"

namespace linkprobe::sim::sim_system {
namespace {

using platform::WinsockReady;

SOCKET Handle(int32_t socket) {
  return static_cast<SOCKET>(static_cast<uint32_t>(socket));
}

std::string AddressText(uint32_t address) {
  Ipv4Address bytes;
  std::memcpy(bytes.data(), &address, bytes.size());
  return FormatIp(bytes);
}

std::string SystemMessage(int code) {
  wchar_t* text = nullptr;
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string out;
  if (n > 0 && text != nullptr) {
    out = platform::Utf8(std::wstring_view(text, n));
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' ')) {
      out.pop_back();
    }
  }
  if (text != nullptr) LocalFree(text);
  return out.empty() ? "error " + std::to_string(code) : out;
}

SOCKET NewUdpSocket() {
  if (!WinsockReady()) return INVALID_SOCKET;
  const SOCKET s = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  if (s == INVALID_SOCKET) return s;
  SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
  // An ICMP "port unreachable" for a reply to a peer that has gone must not fail the next
  // receive.
  BOOL report = FALSE;
  DWORD returned = 0;
  WSAIoctl(s, SIO_UDP_CONNRESET, &report, sizeof report, nullptr, 0, &returned, nullptr, nullptr);
  return s;
}

bool Bind(SOCKET s, uint32_t address, uint16_t port) {
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(port);
  local.sin_addr.s_addr = address;
  return ::bind(s, reinterpret_cast<sockaddr*>(&local), sizeof(local)) == 0;
}

}  // namespace

int32_t OpenSocket(uint32_t address, uint16_t port, std::string* error) {
  const SOCKET s = NewUdpSocket();
  const BOOL on = TRUE;
  const char* option = reinterpret_cast<const char*>(&on);
  // SO_REUSEADDR lets several simulators share the port, as SO_REUSEPORT on Linux.
  if (s == INVALID_SOCKET || setsockopt(s, SOL_SOCKET, SO_REUSEADDR, option, sizeof on) != 0 ||
      setsockopt(s, SOL_SOCKET, SO_BROADCAST, option, sizeof on) != 0 || !Bind(s, address, port)) {
    *error = "cannot bind udp " + AddressText(address) + ":" + std::to_string(port) + ": " +
             SystemMessage(WSAGetLastError());
    if (s != INVALID_SOCKET) ::closesocket(s);
    return -1;
  }
  return static_cast<int32_t>(s);
}

uint16_t SocketPort(int32_t socket) {
  sockaddr_in local{};
  int len = sizeof(local);
  if (getsockname(Handle(socket), reinterpret_cast<sockaddr*>(&local), &len) != 0) return 0;
  return ntohs(local.sin_port);
}

void CloseSocket(int32_t socket) {
  if (socket >= 0) ::closesocket(Handle(socket));
}

bool OpenWaker(Waker* waker, std::string* error) {
  // Two sockets on 127.0.0.1: the sending one is connected to the receiving one, which
  // accepts datagrams from it alone.
  const uint32_t loopback = htonl(INADDR_LOOPBACK);
  const SOCKET receive = NewUdpSocket();
  const SOCKET send = NewUdpSocket();
  bool ok = receive != INVALID_SOCKET && send != INVALID_SOCKET && Bind(receive, loopback, 0) &&
            Bind(send, loopback, 0);
  if (ok) {
    sockaddr_in to{};
    int len = sizeof to;
    sockaddr_in from{};
    int from_len = sizeof from;
    ok = getsockname(receive, reinterpret_cast<sockaddr*>(&to), &len) == 0 &&
         getsockname(send, reinterpret_cast<sockaddr*>(&from), &from_len) == 0 &&
         ::connect(send, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0 &&
         ::connect(receive, reinterpret_cast<sockaddr*>(&from), sizeof from) == 0;
  }
  if (!ok) {
    *error = "wake-up socket: " + SystemMessage(WSAGetLastError());
    if (receive != INVALID_SOCKET) ::closesocket(receive);
    if (send != INVALID_SOCKET) ::closesocket(send);
    return false;
  }
  waker->receive = static_cast<int32_t>(receive);
  waker->send = static_cast<int32_t>(send);
  return true;
}

void Wake(const Waker& waker) {
  const char one = 1;
  ::send(Handle(waker.send), &one, 1, 0);
}

void CloseWaker(Waker* waker) {
  if (waker->receive >= 0) ::closesocket(Handle(waker->receive));
  if (waker->send >= 0) ::closesocket(Handle(waker->send));
  *waker = Waker{};
}

Ready Wait(int32_t socket, const Waker& waker, int timeout_ms) {
  WSAPOLLFD fds[2] = {};
  fds[0].fd = Handle(socket);
  fds[0].events = POLLRDNORM;
  fds[1].fd = Handle(waker.receive);
  fds[1].events = POLLRDNORM;
  const int ready = WSAPoll(fds, 2, timeout_ms);
  if (ready < 0) return Ready::kError;
  if (ready > 0 && (fds[1].revents & POLLRDNORM) != 0) return Ready::kWoken;
  if (ready > 0 && (fds[0].revents & POLLRDNORM) != 0) return Ready::kDatagram;
  if (ready > 0 && (fds[0].revents & (POLLERR | POLLNVAL)) != 0) return Ready::kError;
  return Ready::kTimeout;
}

int64_t Receive(int32_t socket, uint8_t* buffer, std::size_t capacity, uint32_t* address,
                uint16_t* port) {
  sockaddr_in from{};
  int from_len = sizeof(from);
  const int n =
      recvfrom(Handle(socket), reinterpret_cast<char*>(buffer), static_cast<int>(capacity), 0,
               reinterpret_cast<sockaddr*>(&from), &from_len);
  *address = from.sin_addr.s_addr;
  *port = ntohs(from.sin_port);
  if (n != SOCKET_ERROR) return n;
  // An oversized datagram fills the buffer and fails with WSAEMSGSIZE, its length untold.
  if (WSAGetLastError() == WSAEMSGSIZE) return static_cast<int64_t>(capacity) + 1;
  return -1;
}

std::string Send(int32_t socket, const uint8_t* data, std::size_t size, uint32_t address,
                 uint16_t port) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = address;
  to.sin_port = htons(port);
  const int sent =
      sendto(Handle(socket), reinterpret_cast<const char*>(data), static_cast<int>(size), 0,
             reinterpret_cast<const sockaddr*>(&to), sizeof(to));
  return sent == SOCKET_ERROR ? SystemMessage(WSAGetLastError()) : std::string();
}

std::FILE* OpenLogFile(const std::string& path, std::string* error) {
  const std::wstring wide = platform::Wide(path);
  // A link or anything but a regular file at the path is refused before it is opened.
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES &&
      (attributes &
       (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0) {
    *error = "cannot open log file " + path + ": not a regular file";
    return nullptr;
  }
  const int fd = _wopen(wide.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY | _O_NOINHERIT,
                        _S_IREAD | _S_IWRITE);
  struct _stat64 st {};
  const char* problem = nullptr;
  if (fd < 0) {
    problem = std::strerror(errno);
  } else if (_fstat64(fd, &st) != 0) {
    problem = std::strerror(errno);
  } else if ((st.st_mode & _S_IFMT) != _S_IFREG) {
    problem = "not a regular file";
  }
  std::FILE* file = problem == nullptr ? _fdopen(fd, "wb") : nullptr;
  if (file == nullptr) {
    *error = "cannot open log file " + path + ": " + (problem ? problem : std::strerror(errno));
    if (fd >= 0) _close(fd);
  }
  return file;
}

int OpenInputFile(const std::string& path, std::string* error) {
  const std::wstring wide = platform::Wide(path);
  struct _stat64 st {};
  if (_wstat64(wide.c_str(), &st) != 0) {
    *error = std::strerror(errno);
    return -1;
  }
  const bool regular = (st.st_mode & _S_IFMT) == _S_IFREG;
  const int fd = regular ? _wopen(wide.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT) : -1;
  if (fd < 0) {
    *error = regular ? std::strerror(errno) : "not a regular file";
    return -1;
  }
  if (_fstat64(fd, &st) != 0 || (st.st_mode & _S_IFMT) != _S_IFREG) {
    *error = "not a regular file";
    _close(fd);
    return -1;
  }
  return fd;
}

int64_t ReadFile(int fd, char* buffer, std::size_t size) {
  return _read(fd, buffer, static_cast<unsigned>(std::min<std::size_t>(size, 1u << 30)));
}

void CloseFile(int fd) {
  _close(fd);
}

bool RotateLogFile(const std::string& path, std::string* error) {
  const std::wstring older = platform::Wide(path + ".1");
  if (MoveFileExW(platform::Wide(path).c_str(), older.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    return true;
  }
  *error = "cannot rename log file " + path + ": error " + std::to_string(GetLastError());
  return false;
}

}  // namespace linkprobe::sim::sim_system
