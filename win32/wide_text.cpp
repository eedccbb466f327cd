// Conversions through the system's own UTF-8 code page; invalid input becomes U+FFFD.
#include "win32/wide_text.h"

#include "win32/windows_api.h"

namespace linkprobe::win32 {

std::wstring Wide(std::string_view utf8) {
  if (utf8.empty()) return {};
  const int size = static_cast<int>(utf8.size());
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
  if (n <= 0) return {};
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, out.data(), n);
  return out;
}

std::string Utf8(std::wstring_view wide) {
  if (wide.empty()) return {};
  const int size = static_cast<int>(wide.size());
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return {};
  std::string out(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, out.data(), n, nullptr, nullptr);
  return out;
}

std::wstring DisplayText(std::string_view utf8) {
  std::wstring text = Wide(utf8);
  for (wchar_t& ch : text) {
    if (ch < 0x20 || (ch >= 0x7F && ch < 0xA0)) ch = 0xFFFD;
  }
  return text;
}

}  // namespace linkprobe::win32
