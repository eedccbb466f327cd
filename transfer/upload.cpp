// The one preparation of an upload: load, then place behind the directory page.
#include "transfer/upload.h"

namespace linkprobe::transfer {

PreparedUpload PrepareUpload(PageImage& image, const PageSource& source) {
  image.Reset();
  PreparedUpload prepared;
  prepared.file = source.path ? LoadPageFile(*source.path, source.missing) : DefaultPageFile();
  if (!prepared.file.loaded()) {
    // A file too large to ever fit was not read; it is too large, not unreadable.
    prepared.status = prepared.file.error == FileError::kTooLarge ? PrepareStatus::kTooLarge
                                                                  : PrepareStatus::kNotLoaded;
    return prepared;
  }
  uint32_t start = FILE_START_OFFSET;
  if (PlaceFile(image, static_cast<uint32_t>(prepared.file.size), prepared.file.data.get(),
                &start) < 0) {
    prepared.status = PrepareStatus::kTooLarge;
    return prepared;
  }
  prepared.status = PrepareStatus::kPlaced;
  prepared.pages = CountPages(image);
  prepared.end = start;
  return prepared;
}

}  // namespace linkprobe::transfer
