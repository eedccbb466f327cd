// Loading the web page file: the whole file from disk, or the compiled-in default page,
// which the dialog then writes to the path when nothing is there yet.
#include "transfer/page_file.h"

#include <cstring>

namespace linkprobe::transfer {

// Generated from default_page.html at build time.
extern const uint8_t kDefaultPageData[];
extern const std::size_t kDefaultPageData_size;

namespace {

// The page and, behind it, the 256 zero bytes that always follow it and 256 spare bytes.
PageFile Loaded(std::string_view bytes) {
  PageFile file;
  file.data = std::make_unique<uint8_t[]>(bytes.size() + 2 * PAGE_SIZE);  // zero-filled
  if (!bytes.empty()) std::memcpy(file.data.get(), bytes.data(), bytes.size());
  file.size = static_cast<int32_t>(bytes.size());
  file.bytes = bytes.size();
  return file;
}

}  // namespace

std::string_view DefaultPage() {
  return {reinterpret_cast<const char*>(kDefaultPageData), kDefaultPageData_size};
}

PageFile DefaultPageFile() {
  PageFile file = Loaded(DefaultPage());
  file.default_page = true;
  return file;
}

PageFile LoadPageFile(const std::string& path, MissingPage missing) {
  static_assert(PAGE_FILE_SIZE_LIMIT - 1 <= INT32_MAX, "a loaded size must fit file_size");
  const FileContents contents = ReadRegularFile(path, PAGE_FILE_SIZE_LIMIT - 1);
  if (contents.ok()) return Loaded(contents.bytes);

  const bool unopened =
      contents.error == FileError::kNotFound || contents.error == FileError::kCannotOpen;
  if (unopened && missing == MissingPage::kUseDefaultPage) {
    // Failures to write are not reported: the page stays loaded either way.
    (void)CreateRegularFile(path, DefaultPage());
    return DefaultPageFile();
  }
  PageFile file;
  file.error = contents.error;
  file.system_error = contents.system_error;
  file.bytes = contents.size;
  return file;
}

}  // namespace linkprobe::transfer
