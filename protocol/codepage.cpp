// The name of the device code page, shared by both conversions (codepage_iconv.cpp on POSIX,
// codepage_win.cpp on Windows).
#include "protocol/codepage.h"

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

}  // namespace linkprobe
