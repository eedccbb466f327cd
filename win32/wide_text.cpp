// Device texts for the list view (the wide conversions themselves are in platform/).
#include "win32/wide_text.h"

#include "dialog/display_text.h"
#include "win32/windows_api.h"

namespace linkprobe::win32 {

std::wstring DisplayText(std::string_view utf8) {
  return Wide(dialog::DisplayText(utf8));
}

}  // namespace linkprobe::win32
