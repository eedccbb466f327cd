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
#include <cwctype>
#include <filesystem>

#include "platform/windows_text.h"

namespace linkprobe::cli {
namespace {

// A name Windows gives a device in every folder (NUL, CON, COM1, ...), extension or not.
bool IsDeviceName(const std::filesystem::path& target) {
  std::wstring stem = target.stem().wstring();
  while (!stem.empty() && (stem.back() == L' ' || stem.back() == L'.')) stem.pop_back();
  for (wchar_t& c : stem) c = static_cast<wchar_t>(::towupper(c));
  for (const wchar_t* name : {L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$", L"CONOUT$"}) {
    if (stem == name) return true;
  }
  return stem.size() == 4 && (stem.compare(0, 3, L"COM") == 0 || stem.compare(0, 3, L"LPT") == 0) &&
         stem[3] >= L'0' && stem[3] <= L'9';
}

}  // namespace

bool CheckOutputTarget(const std::string& path, std::string* error) {
  namespace fs = std::filesystem;
  const fs::path target(platform::Wide(path));
  auto refuse = [&](const std::string& what) {
    *error = "refusing to write " + path + ": it " + what +
             "; only a regular file is written (-o - writes to standard output)";
    return false;
  };
  if (IsDeviceName(target)) return refuse("is a device");
  std::error_code ec;
  const fs::file_status st = fs::symlink_status(target, ec);
  if (ec || st.type() == fs::file_type::not_found) return true;  // a new file
  switch (st.type()) {
    case fs::file_type::regular:
      return true;
    case fs::file_type::symlink:
      return refuse("is a symbolic link (name the file itself)");
    case fs::file_type::directory:
      return refuse("is a directory");
    default:
      break;
  }
  // A junction or another reparse point is no file to replace either.
  const DWORD attributes = ::GetFileAttributesW(target.wstring().c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    return refuse("is a link (reparse point)");
  }
  return refuse("is not a regular file");
}

bool ReplaceFileWhole(const std::string& path, std::string_view bytes, std::string* error,
                      std::string* note) {
  namespace fs = std::filesystem;
  note->clear();
  if (!CheckOutputTarget(path, error)) return false;
  auto fail = [&](const std::string& why) {
    *error = "cannot write " + path + ": " + why;
    return false;
  };
  const fs::path target(platform::Wide(path));
  // The attributes an existing file keeps (read-only is refused by the move below).
  const DWORD old_attributes = ::GetFileAttributesW(target.wstring().c_str());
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
  if (old_attributes != INVALID_FILE_ATTRIBUTES) {
    constexpr DWORD kKept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                            FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
    ::SetFileAttributesW(target.wstring().c_str(), old_attributes & kKept);
  }
  return true;
}

}  // namespace linkprobe::cli
