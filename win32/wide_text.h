// UTF-8 (the core's text) to and from UTF-16 (the Win32 wide API's text).
#pragma once

#include <string>
#include <string_view>

namespace linkprobe::win32 {

std::wstring Wide(std::string_view utf8);
std::string Utf8(std::wstring_view wide);

// A text from a device, for a list cell: control characters (C0, DEL, C1) become U+FFFD, so
// that no byte a device sends moves text around or hides what follows it.
std::wstring DisplayText(std::string_view utf8);

}  // namespace linkprobe::win32
