// The web page file behind an upload: the built-in default page and the loading rules.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "transfer/page_image.h"

namespace linkprobe::transfer {

// The default page compiled into the program (1731 bytes of UTF-8 HTML).
std::string_view DefaultPage();

// A loaded file: `size` bytes followed by 256 zero bytes (capacity size + 512).
struct PageFile {
  std::unique_ptr<uint8_t[]> data;
  int32_t size = 0;
  // Set, with nothing loaded, when the file is too large to be placed at any offset; it
  // was not read, so that a huge file cannot make the tool allocate without bound.
  bool too_large = false;
  bool loaded() const { return data != nullptr; }
};

// Files of this size or more never fit the flash (the file and its NUL would pass its end
// even at offset 0), so they are not read at all.
inline constexpr uint64_t PAGE_FILE_SIZE_LIMIT = IMAGE_SIZE - 1;

// Reads the whole file at `path`. When it cannot be opened, the default page is used and
// written to `path` (an unwritable path still leaves it loaded). A file whose size cannot be
// taken or that could never fit the flash leaves nothing loaded.
PageFile LoadPageFile(const std::string& path);

// ConfigDlg's PrepareFileImage without its message boxes: places a loaded file into `image`
// at *start (in and out, as PlaceFile). kNotLoaded and kTooLarge tell the caller which box to
// show ("读取 index.html 失败！" and "文件超出闪存大小！"); the image is then unchanged.
enum class PrepareResult { kPlaced, kNotLoaded, kTooLarge };
PrepareResult PlacePageFile(PageImage& image, const PageFile& file, uint32_t* start);

}  // namespace linkprobe::transfer
