// The simulator's system calls on POSIX systems: the socket, an eventfd as the wake-up, and
// the log file opened without following links.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "protocol/address_text.h"
#include "sim/sim_system.h"

namespace linkprobe::sim::sim_system {
namespace {

std::string AddressText(uint32_t address) {
  Ipv4Address bytes;
  std::memcpy(bytes.data(), &address, bytes.size());
  return FormatIp(bytes);
}

}  // namespace

int32_t OpenSocket(uint32_t address, uint16_t port, std::string* error) {
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(port);
  local.sin_addr.s_addr = address;
  const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  const int on = 1;
  if (s < 0 || setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) != 0 ||
      setsockopt(s, SOL_SOCKET, SO_REUSEPORT, &on, sizeof(on)) != 0 ||
      setsockopt(s, SOL_SOCKET, SO_BROADCAST, &on, sizeof(on)) != 0 ||
      bind(s, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0) {
    *error = "cannot bind udp " + AddressText(address) + ":" + std::to_string(port) + ": " +
             std::strerror(errno);
    if (s >= 0) ::close(s);
    return -1;
  }
  return s;
}

uint16_t SocketPort(int32_t socket) {
  sockaddr_in local{};
  socklen_t len = sizeof(local);
  if (getsockname(socket, reinterpret_cast<sockaddr*>(&local), &len) != 0) return 0;
  return ntohs(local.sin_port);
}

void CloseSocket(int32_t socket) {
  if (socket >= 0) ::close(socket);
}

bool OpenWaker(Waker* waker, std::string* error) {
  waker->receive = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  waker->send = waker->receive;
  if (waker->receive < 0) {
    *error = std::string("eventfd: ") + std::strerror(errno);
    return false;
  }
  return true;
}

void Wake(const Waker& waker) {
  const uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(waker.send, &one, sizeof(one));
}

void CloseWaker(Waker* waker) {
  if (waker->receive >= 0) ::close(waker->receive);
  *waker = Waker{};
}

Ready Wait(int32_t socket, const Waker& waker, int timeout_ms) {
  pollfd fds[2] = {{socket, POLLIN, 0}, {waker.receive, POLLIN, 0}};
  const int ready = poll(fds, 2, timeout_ms);
  if (ready < 0) return errno == EINTR ? Ready::kTimeout : Ready::kError;
  if (ready > 0 && (fds[1].revents & POLLIN) != 0) return Ready::kWoken;
  if (ready > 0 && (fds[0].revents & POLLIN) != 0) return Ready::kDatagram;
  return Ready::kTimeout;
}

int64_t Receive(int32_t socket, uint8_t* buffer, std::size_t capacity, uint32_t* address,
                uint16_t* port) {
  sockaddr_in from{};
  socklen_t from_len = sizeof(from);
  // MSG_TRUNC reports the real length of an oversized datagram, so it is recognised.
  const ssize_t n =
      recvfrom(socket, buffer, capacity, MSG_TRUNC, reinterpret_cast<sockaddr*>(&from), &from_len);
  *address = from.sin_addr.s_addr;
  *port = ntohs(from.sin_port);
  return n;
}

std::string Send(int32_t socket, const uint8_t* data, std::size_t size, uint32_t address,
                 uint16_t port) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = address;
  to.sin_port = htons(port);
  const ssize_t sent =
      sendto(socket, data, size, 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to));
  return sent < 0 ? std::string(std::strerror(errno)) : std::string();
}

std::FILE* OpenLogFile(const std::string& path, std::string* error) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd < 0) {
    *error = "cannot open log file " + path + ": " + std::strerror(errno);
    return nullptr;
  }
  struct stat st {};
  const char* problem = nullptr;
  if (fstat(fd, &st) != 0) {
    problem = std::strerror(errno);
  } else if (!S_ISREG(st.st_mode)) {
    problem = "not a regular file";
  } else if (fchmod(fd, 0600) != 0 || ftruncate(fd, 0) != 0 ||
             fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
    problem = std::strerror(errno);
  }
  std::FILE* file = problem == nullptr ? fdopen(fd, "w") : nullptr;
  if (file == nullptr) {
    *error = "cannot open log file " + path + ": " + (problem ? problem : std::strerror(errno));
    close(fd);
  }
  return file;
}

int OpenInputFile(const std::string& path, std::string* error) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) {
    *error = std::strerror(errno);
    return -1;
  }
  const int fd =
      S_ISREG(st.st_mode) ? open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC) : -1;
  if (fd < 0) {
    *error = S_ISREG(st.st_mode) ? std::strerror(errno) : "not a regular file";
    return -1;
  }
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    *error = "not a regular file";
    close(fd);
    return -1;
  }
  return fd;
}

int64_t ReadFile(int fd, char* buffer, std::size_t size) {
  for (;;) {
    const ssize_t n = ::read(fd, buffer, size);
    if (n >= 0 || errno != EINTR) return n;
  }
}

void CloseFile(int fd) {
  close(fd);
}

bool RotateLogFile(const std::string& path, std::string* error) {
  if (std::rename(path.c_str(), (path + ".1").c_str()) == 0) return true;
  *error = "cannot rename log file " + path + ": " + std::strerror(errno);
  return false;
}

}  // namespace linkprobe::sim::sim_system
