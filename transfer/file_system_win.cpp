// The file-system calls of the bounded reader on Windows: the C runtime's wide-character
// calls, paths taken as UTF-8, every file in binary mode (no line-end translation).
#include <windows.h>
// After windows.h:
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <string>

#include "platform/windows_text.h"
#include "transfer/file_system.h"

namespace linkprobe::transfer::file_system {
namespace {

using platform::Wide;

Look FromStat(int result, const struct _stat64& info) {
  Look look;
  if (result != 0) {
    look.error = errno;
    return look;
  }
  look.regular = (info.st_mode & _S_IFMT) == _S_IFREG;
  look.size = static_cast<int64_t>(info.st_size);
  return look;
}

unsigned int Chunk(std::size_t size) {
  return static_cast<unsigned int>(size > INT_MAX ? INT_MAX : size);
}

}  // namespace

Look LookAtPath(const std::string& path) {
  const std::wstring wide = Wide(path);
  if (wide.empty()) return Look{ENOENT, false, 0};
  struct _stat64 info {};
  const int result = ::_wstat64(wide.c_str(), &info);
  return FromStat(result, info);
}

Look LookAtHandle(int handle) {
  struct _stat64 info {};
  const int result = ::_fstat64(handle, &info);
  return FromStat(result, info);
}

int OpenToRead(const std::string& path, int* error) {
  // A pipe or device at the path was refused by the look before the open; opening a regular
  // file does not block on Windows.
  const std::wstring wide = Wide(path);
  if (wide.empty()) {
    *error = ENOENT;
    return -1;
  }
  const int fd = ::_wopen(wide.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
  if (fd < 0) *error = errno;
  return fd;
}

int CreateNew(const std::string& path) {
  const std::wstring wide = Wide(path);
  if (wide.empty()) return -1;
  // _O_EXCL fails on anything at the path, a link included.
  return ::_wopen(wide.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                  _S_IREAD | _S_IWRITE);
}

int64_t ReadSome(int handle, char* buffer, std::size_t size, int* error) {
  const int n = ::_read(handle, buffer, Chunk(size));
  if (n < 0) *error = errno;
  return n;
}

int64_t WriteSome(int handle, const char* data, std::size_t size) {
  return ::_write(handle, data, Chunk(size));
}

void RemoveCreated(int* handle, const std::string& path) {
  // The C runtime opens without delete sharing: while the handle is open nothing can have
  // replaced the file at the path, and nothing can delete it either. Close, then remove.
  ::_close(*handle);
  *handle = -1;
  ::_wunlink(Wide(path).c_str());
}

void Close(int handle) {
  if (handle >= 0) ::_close(handle);
}

}  // namespace linkprobe::transfer::file_system
