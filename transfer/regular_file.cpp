// The bounded reader of regular files, and the creation of a new file that never writes
// through something already at its path.
#include "transfer/regular_file.h"

#include <cerrno>
#include <cstddef>
#include <limits>

#include "transfer/file_system.h"

namespace linkprobe::transfer {
namespace {

namespace fs = file_system;

class FileHandle {
 public:
  explicit FileHandle(int handle) : handle_(handle) {}
  ~FileHandle() { fs::Close(handle_); }
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  int get() const { return handle_; }
  int* address() { return &handle_; }
  bool valid() const { return handle_ >= 0; }

 private:
  int handle_;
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

// Reads until `size` bytes are in or the file ends: the count read, or -1 with `*error` set.
int64_t ReadUpTo(int handle, char* buffer, std::size_t size, int* error) {
  std::size_t done = 0;
  while (done < size) {
    const int64_t n = fs::ReadSome(handle, buffer + done, size - done, error);
    if (n < 0) return -1;
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return static_cast<int64_t>(done);
}

bool WriteFully(int handle, const char* data, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const int64_t n = fs::WriteSome(handle, data + done, size - done);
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
  const fs::Look seen = fs::LookAtPath(path);
  if (seen.error != 0) return RefusedToOpen(seen.error);
  if (!seen.regular) return Refused(FileError::kNotRegular, 0);
  if (seen.size < 0) return Refused(FileError::kReadError, 0);
  if (!Fits(static_cast<uint64_t>(seen.size), max_size)) {
    return Refused(FileError::kTooLarge, 0, static_cast<uint64_t>(seen.size));
  }

  // Non-blocking, so that a FIFO put at the path after that look cannot hang the open.
  int error = 0;
  const FileHandle file(fs::OpenToRead(path, &error));
  if (!file.valid()) return RefusedToOpen(error);
  const fs::Look info = fs::LookAtHandle(file.get());
  if (info.error != 0) return Refused(FileError::kReadError, info.error);
  if (!info.regular) return Refused(FileError::kNotRegular, 0);
  if (info.size < 0) return Refused(FileError::kReadError, 0);
  const auto size = static_cast<uint64_t>(info.size);
  if (!Fits(size, max_size)) return Refused(FileError::kTooLarge, 0, size);

  std::string bytes(static_cast<std::size_t>(size), '\0');
  const int64_t n = ReadUpTo(file.get(), bytes.data(), bytes.size(), &error);
  if (n < 0) return Refused(FileError::kReadError, error, size);
  if (static_cast<uint64_t>(n) != size) return Refused(FileError::kReadError, 0, size);  // shrank
  // One byte more tells whether it grew (or, as files under /proc, reports no size at all).
  char extra = 0;
  const int64_t more = ReadUpTo(file.get(), &extra, 1, &error);
  if (more < 0) return Refused(FileError::kReadError, error, size);
  if (more != 0) return Refused(FileError::kReadError, 0, size);

  FileContents result;
  result.size = size;
  result.mode = info.permissions;
  result.bytes = std::move(bytes);
  return result;
}

bool CreateRegularFile(const std::string& path, std::string_view bytes) {
  FileHandle file(fs::CreateNew(path));
  if (!file.valid()) return false;
  if (WriteFully(file.get(), bytes.data(), bytes.size())) return true;
  // A short file would be read back as whole later. Remove it, but only while the path still
  // names the file created here.
  fs::RemoveCreated(file.address(), path);
  return false;
}

}  // namespace linkprobe::transfer
