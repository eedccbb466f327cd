// What both conversions (codepage_iconv.cpp on POSIX, codepage_win.cpp on Windows) share:
// the name of the device code page and the UTF-8 walk.
#include "protocol/codepage.h"
#include "protocol/utf8_walk.h"

#include <mutex>

namespace linkprobe {
namespace {

std::mutex g_name_mutex;
std::string g_code_page = "GBK";

}  // namespace

void SetDeviceCodePage(std::string_view iconv_name) {
  std::lock_guard lock(g_name_mutex);
  g_code_page = std::string(iconv_name);
}

std::string DeviceCodePage() {
  std::lock_guard lock(g_name_mutex);
  return g_code_page;
}

DeviceTextFit EncodeDeviceText(std::string_view utf8, std::size_t max_bytes,
                               std::string* device_bytes) {
  *device_bytes = ToDeviceBytes(utf8);
  // A character the conversion replaced does not come back: the round trip shows it.
  if (device_bytes->find('\0') != std::string::npos || FromDeviceBytes(*device_bytes) != utf8) {
    return DeviceTextFit::kUnrepresentable;
  }
  if (device_bytes->size() > max_bytes) return DeviceTextFit::kTooLong;
  return DeviceTextFit::kFits;
}

std::size_t Utf8SequenceLength(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return 4;
  return 1;
}

}  // namespace linkprobe
