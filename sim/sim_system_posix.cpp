// The simulator's system calls on POSIX systems: an eventfd as the wake-up, and the log file
// opened without following links. Its socket is platform's (sim_system.cpp).
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "sim/sim_system.h"

namespace linkprobe::sim::sim_system {

void EnableArrivalStamps(int32_t socket) {
  const int on = 1;
  ::setsockopt(socket, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
}

int64_t ReceiveStamped(int32_t socket, uint8_t* buffer, std::size_t capacity, uint32_t* address,
                       uint16_t* port, int64_t* arrived_ns) {
  sockaddr_in from{};
  iovec io{buffer, capacity};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
  msghdr message{};
  message.msg_name = &from;
  message.msg_namelen = sizeof from;
  message.msg_iov = &io;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  // MSG_TRUNC: a datagram longer than the buffer reports its full length, as Receive does.
  const ssize_t n = ::recvmsg(socket, &message, MSG_TRUNC);
  *arrived_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                    std::chrono::system_clock::now().time_since_epoch())
                    .count();
  if (n < 0) return -1;
  for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
    if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS &&
        c->cmsg_len >= CMSG_LEN(sizeof(timespec))) {
      timespec stamp{};
      std::memcpy(&stamp, CMSG_DATA(c), sizeof stamp);
      *arrived_ns = int64_t{stamp.tv_sec} * 1'000'000'000 + stamp.tv_nsec;
    }
  }
  *address = from.sin_family == AF_INET ? from.sin_addr.s_addr : 0;
  *port = from.sin_family == AF_INET ? ntohs(from.sin_port) : 0;
  return n;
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
