// Control characters of device texts replaced for display.
#include "dialog/display_text.h"

namespace linkprobe::dialog {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD in UTF-8

}  // namespace

std::string DisplayText(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    const auto byte = static_cast<unsigned char>(utf8[i]);
    if (byte < 0x20 || byte == 0x7F) {
      out += kReplacement;
    } else if (byte == 0xC2 && i + 1 < utf8.size() &&
               static_cast<unsigned char>(utf8[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(utf8[i + 1]) < 0xA0) {
      out += kReplacement;  // U+0080..U+009F, the C1 controls
      ++i;
    } else {
      out += utf8[i];
    }
  }
  return out;
}

}  // namespace linkprobe::dialog
