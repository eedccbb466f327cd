// The own working folder with Win32 calls. A folder made in the user's %LOCALAPPDATA% takes
// that folder's rights, which are the user's own; a reparse point (a junction or a symbolic
// link) in its place is refused rather than followed.
#include <windows.h>

#include "platform/own_folder.h"
#include "platform/windows_text.h"

namespace linkprobe::platform {

bool EnterOwnFolder(const std::string& path, std::string* error) {
  auto fail = [&](const std::string& why) {
    *error = path + ": " + why;
    return false;
  };
  std::wstring wide = Wide(path);
  // As on POSIX systems, a trailing separator is not to decide what the name stands for.
  while (wide.size() > 3 && (wide.back() == L'\\' || wide.back() == L'/')) wide.pop_back();
  // Each missing folder on the way, the last one included, from the first separator past the
  // drive ("C:\") or a UNC path's server. A folder that cannot be made (it exists, or is a
  // share's root) is left to the check below.
  for (std::size_t at = wide.find_first_of(L"\\/", 3);; at = wide.find_first_of(L"\\/", at + 1)) {
    const std::wstring prefix = wide.substr(0, at);
    if (!prefix.empty()) CreateDirectoryW(prefix.c_str(), nullptr);
    if (at == std::wstring::npos) break;
  }
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    return fail(SystemMessage(static_cast<int>(GetLastError())));
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
      (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    return fail("not a folder (a link or a file)");
  }
  if (SetCurrentDirectoryW(wide.c_str()) == 0) {
    return fail(SystemMessage(static_cast<int>(GetLastError())));
  }
  return true;
}

}  // namespace linkprobe::platform
