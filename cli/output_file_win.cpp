// Whole-file output through a temporary file and a rename (Windows): the temporary file is
// created new beside the target, written, flushed to disk, and moved over the target.
#include "cli/output_file.h"

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "platform/windows_text.h"

namespace linkprobe::cli {

bool ReplaceFileWhole(const std::string& path, std::string_view bytes, std::string* error) {
  namespace fs = std::filesystem;
  auto fail = [&](const std::string& why) {
    *error = "cannot write " + path + ": " + why;
    return false;
  };
  const fs::path target(platform::Wide(path));
  const fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(L".");
  // A name nobody else uses: the process id and a counter, created exclusively.
  static unsigned counter = 0;
  std::wstring temp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temp = (dir / (L"." + target.filename().wstring() + L"." +
                   std::to_wstring(::GetCurrentProcessId()) + L"." + std::to_wstring(++counter)))
               .wstring();
    fd = ::_wopen(temp.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                  _S_IREAD | _S_IWRITE);
    if (fd < 0 && errno != EEXIST) return fail(std::strerror(errno));
  }
  if (fd < 0) return fail("no free temporary name beside it");
  bool ok = true;
  std::string why;
  for (std::size_t done = 0; ok && done < bytes.size();) {
    const std::size_t chunk = std::min<std::size_t>(bytes.size() - done, 1u << 30);
    const int n = ::_write(fd, bytes.data() + done, static_cast<unsigned>(chunk));
    if (n <= 0) {
      ok = false;
      why = n < 0 ? std::strerror(errno) : "short write";
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  if (ok && ::_commit(fd) != 0) {
    ok = false;
    why = std::strerror(errno);
  }
  if (::_close(fd) != 0 && ok) {
    ok = false;
    why = std::strerror(errno);
  }
  if (ok && !::MoveFileExW(temp.c_str(), target.wstring().c_str(),
                           MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    ok = false;
    why = "error " + std::to_string(::GetLastError());
  }
  if (!ok) {
    ::_wunlink(temp.c_str());
    return fail(why);
  }
  return true;
}

}  // namespace linkprobe::cli
