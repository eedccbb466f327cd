// The web page file behind an upload: the built-in default page and the one loader of page
// files from disk.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "transfer/page_image.h"
#include "transfer/regular_file.h"

namespace linkprobe::transfer {

// The default page compiled into the program (1731 bytes of UTF-8 HTML).
std::string_view DefaultPage();

// A loaded page: `size` bytes followed by 256 zero bytes (capacity size + 512), or nothing
// with `error` saying why.
struct PageFile {
  std::unique_ptr<uint8_t[]> data;
  int32_t size = 0;
  FileError error = FileError::kNone;
  int system_error = 0;  // the errno behind the error, when there is one
  // The page's size in bytes: as loaded, or as found on disk when too large to be read.
  uint64_t bytes = 0;
  bool default_page = false;  // the built-in page, not a file, was loaded
  bool loaded() const { return data != nullptr; }
};

// Files of this size or more never fit the flash (the file and its NUL would pass its end
// even at offset 0), so they are not read at all.
inline constexpr uint64_t PAGE_FILE_SIZE_LIMIT = IMAGE_SIZE - 1;

// What to do when the page file cannot be opened.
enum class MissingPage {
  kRefuse,          // nothing loaded: a named file that is not there is an error
  kUseDefaultPage,  // the dialog's rule: the default page is used and written to the path
};

// The built-in default page, loaded.
PageFile DefaultPageFile();

// Reads the page file at `path` through ReadRegularFile, with PAGE_FILE_SIZE_LIMIT. When it
// is missing or cannot be opened, `missing` decides: refused, or the default page is loaded
// and written to `path` when nothing is there (an unwritable path still leaves it loaded).
// A FIFO, device or directory, a file too large and a failed read leave nothing loaded.
PageFile LoadPageFile(const std::string& path, MissingPage missing);

}  // namespace linkprobe::transfer
