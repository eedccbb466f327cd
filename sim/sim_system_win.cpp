// The simulator's system calls on Windows: a loopback datagram to itself as the wake-up
// (WSAPoll waits on sockets only), and the log file through the wide C runtime calls. Its
// socket is platform's (sim_system.cpp).
#include <winsock2.h>
#include <ws2tcpip.h>
// After winsock2.h:
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/datagram_socket.h"
#include "platform/windows_text.h"
#include "sim/sim_system.h"

namespace linkprobe::sim::sim_system {
namespace {

// Socket handles are passed around as int32_t. The step through uint32_t keeps a value with its
// top bit set from being sign-extended into a different 64-bit SOCKET.
SOCKET Handle(int32_t socket) {
  return static_cast<SOCKET>(static_cast<uint32_t>(socket));
}

}  // namespace

// Windows gives no arrival stamp for a datagram: the time it is taken in stands for it.
void EnableArrivalStamps(int32_t) {}

int64_t ReceiveStamped(int32_t socket, uint8_t* buffer, std::size_t capacity, uint32_t* address,
                       uint16_t* port, int64_t* arrived_ns) {
  // The clock is read after the receive, so time spent in the socket's buffer counts into the
  // stamp, and the stamp is set even when the receive fails.
  const int64_t n = Receive(socket, buffer, capacity, address, port);
  *arrived_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                    std::chrono::system_clock::now().time_since_epoch())
                    .count();
  return n;
}

bool OpenWaker(Waker* waker, std::string* error) {
  // Two sockets on 127.0.0.1: the sending one is connected to the receiving one, which
  // accepts datagrams from it alone.
  const platform::Ipv4 loopback = {127, 0, 0, 1};
  const int32_t receive = platform::OpenDatagramSocket(platform::PortSharing::kExclusive);
  const int32_t send = platform::OpenDatagramSocket(platform::PortSharing::kExclusive);
  // Port 0 leaves the choice to the system. The sender is bound too, because the receiver can only
  // be connected to an address that is already fixed.
  bool ok = receive >= 0 && send >= 0 && platform::BindDatagramSocket(receive, loopback, 0) &&
            platform::BindDatagramSocket(send, loopback, 0);
  if (ok) {
    sockaddr_in to{};
    int len = sizeof to;
    sockaddr_in from{};
    int from_len = sizeof from;
    ok = getsockname(Handle(receive), reinterpret_cast<sockaddr*>(&to), &len) == 0 &&
         getsockname(Handle(send), reinterpret_cast<sockaddr*>(&from), &from_len) == 0 &&
         ::connect(Handle(send), reinterpret_cast<sockaddr*>(&to), sizeof to) == 0 &&
         ::connect(Handle(receive), reinterpret_cast<sockaddr*>(&from), sizeof from) == 0;
  }
  // The error text is taken before the closes, which could replace the last error. *waker is
  // written only on success, so a failed open leaves it as it was.
  if (!ok) {
    *error = "wake-up socket: " + platform::LastSocketError();
    platform::CloseDatagramSocket(receive);
    platform::CloseDatagramSocket(send);
    return false;
  }
  waker->receive = receive;
  waker->send = send;
  return true;
}

void Wake(const Waker& waker) {
  const char one = 1;
  ::send(Handle(waker.send), &one, 1, 0);
}

// The reset keeps a second close from acting on handle numbers the system may have given out
// again.
void CloseWaker(Waker* waker) {
  platform::CloseDatagramSocket(waker->receive);
  platform::CloseDatagramSocket(waker->send);
  *waker = Waker{};
}

std::FILE* OpenLogFile(const std::string& path, std::string* error) {
  const std::wstring wide = platform::Wide(path);
  // A link or anything but a regular file at the path is refused before it is opened.
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  // A path whose attributes cannot be read goes on: a missing file is the normal case, and
  // _O_CREAT makes it.
  if (attributes != INVALID_FILE_ATTRIBUTES &&
      (attributes &
       (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0) {
    *error = "cannot open log file " + path + ": not a regular file";
    return nullptr;
  }
  // Binary mode keeps "\n" as one byte, so the count WriteLog adds up matches the file's size.
  const int fd = _wopen(wide.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY | _O_NOINHERIT,
                        _S_IREAD | _S_IWRITE);
  // The path may change between the attribute check and the open, so the opened descriptor is
  // checked as well.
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
  // Once _fdopen succeeds the FILE owns fd; only on failure is it closed here. A null problem at
  // this point means _fdopen itself failed, with its reason in errno.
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
  // _read rejects a count above INT_MAX, so a request for 3 GiB is cut to 1 GiB; callers must
  // accept fewer bytes than they asked for.
  return _read(fd, buffer, static_cast<unsigned>(std::min<std::size_t>(size, 1u << 30)));
}

void CloseFile(int fd) {
  _close(fd);
}

bool RotateLogFile(const std::string& path, std::string* error) {
  const std::wstring older = platform::Wide(path + ".1");
  // The log must be closed first, as WriteLog does: Windows refuses to rename a file held open
  // through the C runtime.
  if (MoveFileExW(platform::Wide(path).c_str(), older.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    return true;
  }
  *error = "cannot rename log file " + path + ": error " + std::to_string(GetLastError());
  return false;
}

}  // namespace linkprobe::sim::sim_system
