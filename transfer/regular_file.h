// Reading a small file whole without trusting what lies at its path: only a regular file is
// read, its size is checked before any byte is, and never more than that size is read.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace linkprobe::transfer {

// Why a file was not read.
enum class FileError {
  kNone,
  kNotFound,    // nothing at the path (also a dangling link or a missing folder on the way)
  kNotRegular,  // a directory, FIFO, device or socket: never read
  kTooLarge,    // more bytes than the caller allows: never read
  kCannotOpen,  // there, but not to be opened (permission, too many links, ...)
  kReadError,   // opened, but the read failed or the file changed size meanwhile
};

struct FileContents {
  FileError error = FileError::kNone;
  // The errno behind kNotFound, kCannotOpen and kReadError; 0 when the file changed size
  // while it was read.
  int system_error = 0;
  // The size the file had when it was looked at, also when it was too large to read.
  uint64_t size = 0;
  std::string bytes;  // the whole file when error is kNone
  // The mode bits of the descriptor that was read (not of the path, which may have been
  // swapped since), for callers that refuse files other users can read.
  uint32_t mode = 0;
  bool ok() const { return error == FileError::kNone; }
};

// Reads the regular file at `path` when it holds at most `max_size` bytes. The path is looked
// at before it is opened, so a FIFO or a device is never opened at all; the open is still
// non-blocking and the opened descriptor is checked again, in case the path was swapped in
// between. Reads `size` bytes and then one more to learn whether the file grew: it is read
// as it was when looked at, or not at all.
[[nodiscard]] FileContents ReadRegularFile(const std::string& path, uint64_t max_size);

// Creates a new regular file at `path` holding `bytes` (mode 0644 less the umask). Whatever
// already lies at the path, a dangling link included, is neither followed nor replaced. A
// file left short by a failed write is removed again, unless the path no longer names it.
// False when the file was not created whole.
[[nodiscard]] bool CreateRegularFile(const std::string& path, std::string_view bytes);

}  // namespace linkprobe::transfer
