// The one preparation of an upload, for every front end, test and benchmark: a page file
// (or the built-in default page) loaded and placed into the page image behind the
// directory page.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "transfer/page_file.h"
#include "transfer/page_image.h"

namespace linkprobe::transfer {

// The largest file that fits at FILE_START_OFFSET: it and its NUL end below the flash's top.
inline constexpr uint32_t UPLOAD_SIZE_MAX = IMAGE_SIZE - FILE_START_OFFSET - 2;  // 352254

// Where an upload's page comes from.
struct PageSource {
  // The built-in default page.
  static PageSource DefaultPage() { return {}; }
  // The file at `path`; when it is missing, nothing is uploaded.
  static PageSource File(std::string path) { return {std::move(path), MissingPage::kRefuse}; }
  // The dialog's file: when it cannot be opened, the default page stands in and is written
  // to the path.
  static PageSource FileOrDefaultPage(std::string path) {
    return {std::move(path), MissingPage::kUseDefaultPage};
  }

  std::optional<std::string> path;  // none: the built-in default page
  MissingPage missing = MissingPage::kRefuse;
};

enum class PrepareStatus {
  kPlaced,
  kNotLoaded,  // the file was not loaded; file.error says why
  kTooLarge,   // larger than UPLOAD_SIZE_MAX, read or not; file.bytes says how large
};

struct PreparedUpload {
  PrepareStatus status = PrepareStatus::kNotLoaded;
  PageFile file;     // what was loaded, if anything
  PageCounts pages;  // the transfer's pages (the file's and the directory page) when placed
  uint32_t end = 0;  // the offset just past the NUL-padded file when placed
};

// Resets `image`, loads the page from `source` and places it at FILE_START_OFFSET through
// PlaceFile, marking its pages and the directory page pending. On any other status the image
// is left reset, with no page pending.
[[nodiscard]] PreparedUpload PrepareUpload(PageImage& image, const PageSource& source);

}  // namespace linkprobe::transfer
