// Input files the front ends read (settings, passwords, credentials) and the messages for
// refused ones.
#include "transfer/input_file.h"

#include <cstdio>
#include <system_error>

namespace linkprobe::transfer {

std::string FileRefusalText(const std::string& what, const std::string& path, FileError error,
                            int system_error, uint64_t size, uint64_t limit) {
  std::string reason;
  switch (error) {
    case FileError::kNone:
      reason = "no error";
      break;
    case FileError::kNotFound:
      reason = "no such file";
      break;
    case FileError::kNotRegular:
      reason = "not a regular file";
      break;
    case FileError::kTooLarge:
      reason =
          "too large (" + std::to_string(size) + " bytes, at most " + std::to_string(limit) + ")";
      break;
    case FileError::kCannotOpen:
    case FileError::kReadError:
      reason = system_error != 0 ? std::generic_category().message(system_error)
                                 : "it changed size while being read";
      break;
  }
  return "cannot read " + what + path + ": " + reason;
}

bool ReadInputFile(const std::string& what, const std::string& path, uint64_t limit,
                   std::string* bytes, std::string* error) {
  FileContents contents = ReadRegularFile(path, limit);
  if (!contents.ok()) {
    *error =
        FileRefusalText(what, path, contents.error, contents.system_error, contents.size, limit);
    return false;
  }
  *bytes = std::move(contents.bytes);
  return true;
}

bool ReadPrivateInputFile(const std::string& what, const std::string& path, uint64_t limit,
                          std::string* bytes, std::string* error) {
  FileContents contents = ReadRegularFile(path, limit);
  if (!contents.ok()) {
    *error =
        FileRefusalText(what, path, contents.error, contents.system_error, contents.size, limit);
    return false;
  }
  constexpr uint32_t kShared = 077;  // any permission of the group or of others
  if ((contents.mode & kShared) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(contents.mode & 07777));
    *error = "refusing " + what + path + ": its mode " + mode +
             " lets other users read or change it (chmod 600 " + path + ")";
    return false;
  }
  *bytes = std::move(contents.bytes);
  return true;
}

}  // namespace linkprobe::transfer
