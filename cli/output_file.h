// Output files of the command line, written whole or not at all.
#pragma once

#include <string>
#include <string_view>

namespace linkprobe::cli {

// Whether `path` may be written by ReplaceFileWhole: it does not exist yet, or it is a regular
// file. Anything else is refused with the reason ("is a FIFO", "is a device", "is a socket",
// "is a directory", "is a symbolic link"): replacing such a node with a file would break
// whatever reads or owns it, and a link is not followed to a file nobody named.
[[nodiscard]] bool CheckOutputTarget(const std::string& path, std::string* error);

// Writes `bytes` to a new temporary file beside `path` and renames it over `path` once it
// is whole and flushed, so that `path` holds either what it held before or all of `bytes`,
// never a part. An existing file keeps its mode and, where this process may give it, its
// owner; `note` says so when the owner could not be kept (empty otherwise). False with the
// reason otherwise (and the temporary file removed); CheckOutputTarget's refusals included.
[[nodiscard]] bool ReplaceFileWhole(const std::string& path, std::string_view bytes,
                                    std::string* error, std::string* note);

}  // namespace linkprobe::cli
