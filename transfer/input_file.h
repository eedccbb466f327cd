// The command line's input files (settings files, password files): read whole through the
// bounded regular-file reader, and the English words for why a file was refused.
#pragma once

#include <cstdint>
#include <string>

#include "transfer/regular_file.h"

namespace linkprobe::transfer {

inline constexpr uint64_t kSettingsFileLimit = uint64_t{4} << 20;     // 4 MiB
inline constexpr uint64_t kPasswordFileLimit = uint64_t{4} << 10;     // 4 KiB
inline constexpr uint64_t kCredentialsFileLimit = uint64_t{1} << 20;  // 1 MiB

// "cannot read <what><path>: <reason>", the reason from `error` (not found, not a regular
// file, too large with `size` and `limit`, or the system's words for `system_error`).
std::string FileRefusalText(const std::string& what, const std::string& path, FileError error,
                            int system_error, uint64_t size, uint64_t limit);

// Reads `path` whole when it is a regular file of at most `limit` bytes. False with the
// message in `error` otherwise; `what` names the kind of file in it ("password file ").
[[nodiscard]] bool ReadInputFile(const std::string& what, const std::string& path, uint64_t limit,
                                 std::string* bytes, std::string* error);

// ReadInputFile for a file of secrets: refused as well when the opened file may be read or
// written by its group or by others (its mode as the descriptor shows it, not the path's).
[[nodiscard]] bool ReadPrivateInputFile(const std::string& what, const std::string& path,
                                        uint64_t limit, std::string* bytes, std::string* error);

}  // namespace linkprobe::transfer
