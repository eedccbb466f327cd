// The file-system calls of the bounded reader on POSIX systems.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "transfer/file_system.h"

namespace linkprobe::transfer::file_system {
namespace {

Look FromStat(int result, const struct stat& info) {
  Look look;
  if (result != 0) {
    look.error = errno;
    return look;
  }
  look.regular = S_ISREG(info.st_mode);
  look.size = static_cast<int64_t>(info.st_size);
  look.permissions = static_cast<uint32_t>(info.st_mode & 07777);
  return look;
}

}  // namespace

Look LookAtPath(const std::string& path) {
  struct stat info {};
  const int result = ::stat(path.c_str(), &info);
  return FromStat(result, info);
}

Look LookAtHandle(int handle) {
  struct stat info {};
  const int result = ::fstat(handle, &info);
  return FromStat(result, info);
}

int OpenToRead(const std::string& path, int* error) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) *error = errno;
  return fd;
}

int CreateNew(const std::string& path) {
  // O_EXCL fails on anything at the path, a dangling link included; O_NOFOLLOW says so twice.
  return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY,
                0644);
}

int64_t ReadSome(int handle, char* buffer, std::size_t size, int* error) {
  for (;;) {
    const ssize_t n = ::read(handle, buffer, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) *error = errno;
    return n;
  }
}

int64_t WriteSome(int handle, const char* data, std::size_t size) {
  for (;;) {
    const ssize_t n = ::write(handle, data, size);
    if (n < 0 && errno == EINTR) continue;
    return n;
  }
}

void RemoveCreated(int* handle, const std::string& path) {
  struct stat made {};
  struct stat now {};
  if (::fstat(*handle, &made) == 0 && ::lstat(path.c_str(), &now) == 0 &&
      made.st_dev == now.st_dev && made.st_ino == now.st_ino) {
    ::unlink(path.c_str());
  }
}

void Close(int handle) {
  if (handle >= 0) ::close(handle);
}

}  // namespace linkprobe::transfer::file_system
