// The bounded reader of regular files, and the creation of a new file that never writes
// through something already at its path.
#include "transfer/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <limits>

namespace linkprobe::transfer {
namespace {

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }

 private:
  int fd_;
};

FileContents Refused(FileError error, int system_error, uint64_t size = 0) {
  FileContents result;
  result.error = error;
  result.system_error = system_error;
  result.size = size;
  return result;
}

FileContents RefusedToOpen(int system_error) {
  const bool missing = system_error == ENOENT || system_error == ENOTDIR;
  return Refused(missing ? FileError::kNotFound : FileError::kCannotOpen, system_error);
}

// Reads until `size` bytes are in or the file ends: the count read, or -1 with errno set.
ssize_t ReadUpTo(int fd, char* buffer, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::read(fd, buffer + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return static_cast<ssize_t>(done);
}

bool WriteFully(int fd, const char* data, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(fd, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool Fits(uint64_t size, uint64_t max_size) {
  return size <= max_size && size <= std::numeric_limits<std::size_t>::max() / 2;
}

}  // namespace

FileContents ReadRegularFile(const std::string& path, uint64_t max_size) {
  // A first look without opening: opening a FIFO or a device can block or act on it.
  struct stat seen {};
  if (::stat(path.c_str(), &seen) != 0) return RefusedToOpen(errno);
  if (!S_ISREG(seen.st_mode)) return Refused(FileError::kNotRegular, 0);
  if (seen.st_size < 0) return Refused(FileError::kReadError, 0);
  if (!Fits(static_cast<uint64_t>(seen.st_size), max_size)) {
    return Refused(FileError::kTooLarge, 0, static_cast<uint64_t>(seen.st_size));
  }

  // Non-blocking, so that a FIFO put at the path after that look cannot hang the open.
  const FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd.valid()) return RefusedToOpen(errno);
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return Refused(FileError::kReadError, errno);
  if (!S_ISREG(info.st_mode)) return Refused(FileError::kNotRegular, 0);
  if (info.st_size < 0) return Refused(FileError::kReadError, 0);
  const auto size = static_cast<uint64_t>(info.st_size);
  if (!Fits(size, max_size)) return Refused(FileError::kTooLarge, 0, size);

  std::string bytes(static_cast<std::size_t>(size), '\0');
  const ssize_t n = ReadUpTo(fd.get(), bytes.data(), bytes.size());
  if (n < 0) return Refused(FileError::kReadError, errno, size);
  if (static_cast<uint64_t>(n) != size) return Refused(FileError::kReadError, 0, size);  // shrank
  // One byte more tells whether it grew (or, as files under /proc, reports no size at all).
  char extra = 0;
  const ssize_t more = ReadUpTo(fd.get(), &extra, 1);
  if (more < 0) return Refused(FileError::kReadError, errno, size);
  if (more != 0) return Refused(FileError::kReadError, 0, size);

  FileContents result;
  result.size = size;
  result.mode = static_cast<uint32_t>(info.st_mode);
  result.bytes = std::move(bytes);
  return result;
}

bool CreateRegularFile(const std::string& path, std::string_view bytes) {
  // O_EXCL fails on anything at the path, a dangling link included; O_NOFOLLOW says so twice.
  const FileDescriptor fd(
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0644));
  if (!fd.valid()) return false;
  if (WriteFully(fd.get(), bytes.data(), bytes.size())) return true;
  // A short file would be read back as whole later. Remove it, but only while the path still
  // names the file created here.
  struct stat made {};
  struct stat now {};
  if (::fstat(fd.get(), &made) == 0 && ::lstat(path.c_str(), &now) == 0 &&
      made.st_dev == now.st_dev && made.st_ino == now.st_ino) {
    ::unlink(path.c_str());
  }
  return false;
}

}  // namespace linkprobe::transfer
