// UTF-8 (the core's text) to and from UTF-16 (the Win32 wide API's text).
#pragma once

#include <string>
#include <string_view>

#include "platform/windows_text.h"

namespace linkprobe::win32 {

using platform::Utf8;
using platform::Wide;

// A text from a device, for a list cell, in the dialog's display form (dialog/display_text.h).
std::wstring DisplayText(std::string_view utf8);

}  // namespace linkprobe::win32
