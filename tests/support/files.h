// Files for tests: a private temporary directory, whole-file reads, generated contents.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace linkprobe::support {

// A new directory of its own under the system's temporary directory, removed with all it
// holds when this goes out of scope.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  bool valid() const { return !path_.empty(); }
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// The whole of a file (empty when it cannot be read).
std::string ReadTextFile(const std::filesystem::path& path);

// `size` random bytes from `seed`, none of them NUL: a bridge takes the first NUL as the end
// of its web page, so a file without one arrives whole.
std::string RandomFileBytes(std::size_t size, uint32_t seed);

}  // namespace linkprobe::support
