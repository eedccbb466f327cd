// Output files of the command line, written whole or not at all.
#pragma once

#include <string>
#include <string_view>

namespace linkprobe::cli {

// Writes `bytes` to a new temporary file beside `path` and renames it over `path` once it
// is whole and flushed, so that `path` holds either what it held before or all of `bytes`,
// never a part. False with the reason otherwise (and the temporary file removed).
[[nodiscard]] bool ReplaceFileWhole(const std::string& path, std::string_view bytes,
                                    std::string* error);

}  // namespace linkprobe::cli
