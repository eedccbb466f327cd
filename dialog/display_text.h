// Device texts as the dialog shows them: the same visible, harmless form in every view.
#pragma once

#include <string>
#include <string_view>

namespace linkprobe::dialog {

// A text from a device (UTF-8), for a list cell: each control character (C0, DEL, C1)
// becomes U+FFFD, so that no byte a device sends moves text around or hides what follows it.
// Everything else stays as it is.
std::string DisplayText(std::string_view utf8);

}  // namespace linkprobe::dialog
