// Device texts for the list view (the wide conversions themselves are in platform/).
#include "win32/wide_text.h"

#include "win32/windows_api.h"

namespace linkprobe::win32 {

std::wstring DisplayText(std::string_view utf8) {
  std::wstring text = Wide(utf8);
  for (wchar_t& ch : text) {
    if (ch < 0x20 || (ch >= 0x7F && ch < 0xA0)) ch = 0xFFFD;
  }
  return text;
}

}  // namespace linkprobe::win32
