// Loading the web page file: the whole file from disk, or the compiled-in default page,
// which is then written to the path when nothing is there yet.
#include "transfer/page_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace linkprobe::transfer {

// Generated from default_page.html at build time.
extern const uint8_t kDefaultPageData[];
extern const std::size_t kDefaultPageData_size;

namespace {

// Room for the file, the 256 zero bytes that always follow it and 256 spare bytes.
std::unique_ptr<uint8_t[]> AllocateFileBuffer(std::size_t size) {
  return std::make_unique<uint8_t[]>(size + 2 * PAGE_SIZE);  // zero-filled
}

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }

 private:
  int fd_;
};

bool ReadFully(int fd, uint8_t* buffer, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::read(fd, buffer + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool WriteFully(int fd, const uint8_t* data, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(fd, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Writes the default page to `path` unless something already exists there. Failures are not
// reported: the page stays loaded either way.
void WriteDefaultPage(const std::string& path, std::string_view page) {
  FileDescriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
  if (!fd.valid()) return;
  if (!WriteFully(fd.get(), reinterpret_cast<const uint8_t*>(page.data()), page.size())) {
    // A truncated page would be read back as the file next time; the file is ours, remove it.
    ::unlink(path.c_str());
  }
}

PageFile LoadDefaultPage(const std::string& path) {
  PageFile file;
  const std::string_view page = DefaultPage();
  if (page.empty()) return file;
  file.data = AllocateFileBuffer(page.size());
  std::memcpy(file.data.get(), page.data(), page.size());
  file.size = static_cast<int32_t>(page.size());
  WriteDefaultPage(path, page);
  return file;
}

}  // namespace

std::string_view DefaultPage() {
  return {reinterpret_cast<const char*>(kDefaultPageData), kDefaultPageData_size};
}

PageFile LoadPageFile(const std::string& path) {
  // Non-blocking so that a FIFO at the path cannot hang the window thread in open().
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd.valid()) return LoadDefaultPage(path);

  PageFile file;
  struct stat info {};
  // Only a regular file has a size to take; a directory, FIFO or device leaves nothing loaded.
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 0) return file;
  const auto size = static_cast<uint64_t>(info.st_size);
  if (size >= PAGE_FILE_SIZE_LIMIT) {
    file.too_large = true;
    return file;
  }
  auto buffer = AllocateFileBuffer(static_cast<std::size_t>(size));
  if (!ReadFully(fd.get(), buffer.get(), static_cast<std::size_t>(size))) return file;
  file.data = std::move(buffer);
  file.size = static_cast<int32_t>(size);
  return file;
}

PrepareResult PlacePageFile(PageImage& image, const PageFile& file, uint32_t* start) {
  if (file.too_large) return PrepareResult::kTooLarge;
  if (!file.loaded()) return PrepareResult::kNotLoaded;
  if (PlaceFile(image, static_cast<uint32_t>(file.size), file.data.get(), start) < 0) {
    return PrepareResult::kTooLarge;
  }
  return PrepareResult::kPlaced;
}

}  // namespace linkprobe::transfer
