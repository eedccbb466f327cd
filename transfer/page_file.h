// The web page file behind an upload: the built-in default page and the loading rules.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace linkprobe::transfer {

// The default page compiled into the program (1731 bytes of UTF-8 HTML).
std::string_view DefaultPage();

// A loaded file: `size` bytes followed by 256 zero bytes (capacity size + 512).
struct PageFile {
  std::unique_ptr<uint8_t[]> data;
  int32_t size = 0;
  bool loaded() const { return data != nullptr; }
};

// Reads the whole file at `path`. When it cannot be opened, the default page is used and
// written to `path` (an unwritable path still leaves it loaded). A file whose size cannot be
// taken or that could never fit the flash leaves nothing loaded.
PageFile LoadPageFile(const std::string& path);

}  // namespace linkprobe::transfer
