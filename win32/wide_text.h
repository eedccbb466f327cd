// UTF-8 (the core's text) to and from UTF-16 (the Win32 wide API's text).
#pragma once

#include "platform/windows_text.h"

namespace linkprobe::win32 {

using platform::Utf8;
using platform::Wide;

}  // namespace linkprobe::win32
