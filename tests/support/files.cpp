// Files for tests.
#include "tests/support/files.h"

#include <stdlib.h>

#include <fstream>
#include <iterator>
#include <random>
#include <vector>

namespace linkprobe::support {

// Provides scratch directories and file contents for tests. A failed TempDir keeps an empty path,
// which valid() reports and the destructor takes as nothing to remove.
TempDir::TempDir() {
  std::error_code error;
  const std::filesystem::path base = std::filesystem::temp_directory_path(error);
  if (error) return;
  std::string pattern = (base / "linkprobe-test-XXXXXX").string();
  // mkdtemp replaces the X characters in place, so it needs a writable, NUL-terminated copy.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (::mkdtemp(buffer.data()) != nullptr) path_ = buffer.data();
}

TempDir::~TempDir() {
  if (path_.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string ReadTextFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string RandomFileBytes(std::size_t size, uint32_t seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  // The remainder is 0 to 254, so adding 1 gives 1 to 255.
  for (char& c : bytes) c = static_cast<char>(1 + random() % 255);
  return bytes;
}

}  // namespace linkprobe::support
