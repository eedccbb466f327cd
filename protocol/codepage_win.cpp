// Conversion between UTF-8 and the device code page with the Win32 code page functions.
// The conversion goes one character at a time, so that a character the code page lacks,
// or a byte sequence that does not decode, becomes '?' exactly as the iconv conversion on
// POSIX systems makes it: one '?' per UTF-8 character, one per undecodable byte.
#include <windows.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string>

#include "protocol/codepage.h"
#include "protocol/utf8_walk.h"

namespace linkprobe {
namespace {

std::string Upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// The Windows code page for an iconv name; 0 when there is none.
UINT WindowsCodePage(std::string_view iconv_name) {
  const std::string name = Upper(iconv_name);
  if (name == "GBK" || name == "CP936" || name == "GB2312" || name == "EUC-CN") return 936;
  if (name == "GB18030") return 54936;
  if (name == "BIG5" || name == "CP950") return 950;
  if (name == "UTF-8" || name == "UTF8") return CP_UTF8;
  if (name == "ASCII" || name == "US-ASCII") return 20127;
  if (name == "LATIN1" || name == "ISO-8859-1") return 28591;
  for (const char* prefix : {"CP", "WINDOWS-"}) {
    const std::string p(prefix);
    if (name.size() > p.size() && name.compare(0, p.size(), p) == 0) {
      char* end = nullptr;
      const unsigned long number = std::strtoul(name.c_str() + p.size(), &end, 10);
      if (end != nullptr && *end == '\0' && number > 0 && number < 65536) {
        return static_cast<UINT>(number);
      }
    }
  }
  return 0;
}

// UTF-16 to `code_page`; false when a character has no code there (or the call fails).
bool FromWide(UINT code_page, const wchar_t* wide, int count, std::string* out) {
  BOOL used_default = FALSE;
  // UTF-8 and UTF-7 refuse the default-character arguments.
  BOOL* used = code_page == CP_UTF8 ? nullptr : &used_default;
  const DWORD flags = code_page == CP_UTF8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
  char bytes[16];
  const int n =
      WideCharToMultiByte(code_page, flags, wide, count, bytes, sizeof bytes, nullptr, used);
  if (n <= 0 || used_default) return false;
  out->append(bytes, static_cast<std::size_t>(n));
  return true;
}

// Bytes in `code_page` to UTF-16; false when they do not decode as a whole.
int ToWide(UINT code_page, const char* bytes, int count, wchar_t* wide, int capacity) {
  return MultiByteToWideChar(code_page, MB_ERR_INVALID_CHARS, bytes, count, wide, capacity);
}

std::string Convert(std::string_view in, bool to_device) {
  if (in.empty()) return {};
  const UINT code_page = WindowsCodePage(DeviceCodePage());
  if (code_page == 0) return std::string(in);  // unknown code page: bytes pass unchanged
  CPINFO info{};
  const std::size_t longest =
      GetCPInfo(code_page, &info) != 0 && info.MaxCharSize > 0 ? info.MaxCharSize : 4;
  const UINT from = to_device ? CP_UTF8 : code_page;
  const UINT to = to_device ? code_page : CP_UTF8;
  std::string out;
  out.reserve(in.size() * 2);
  std::size_t at = 0;
  while (at < in.size()) {
    wchar_t wide[4];
    int wide_count = 0;
    std::size_t length = 0;
    if (to_device) {
      // One UTF-8 character as its lead byte announces it.
      length = std::min(Utf8SequenceLength(static_cast<unsigned char>(in[at])), in.size() - at);
      wide_count = ToWide(from, in.data() + at, static_cast<int>(length), wide, 4);
    } else {
      // The shortest run of device bytes that decodes to one character.
      for (std::size_t n = 1; n <= longest && at + n <= in.size() && wide_count <= 0; ++n) {
        wide_count = ToWide(from, in.data() + at, static_cast<int>(n), wide, 4);
        length = n;
      }
    }
    if (wide_count <= 0 || !FromWide(to, wide, wide_count, &out)) {
      out += '?';
      // Undecodable device bytes are skipped one at a time; a UTF-8 character goes whole.
      if (!to_device) length = 1;
    }
    at += length;
  }
  return out;
}

}  // namespace

std::string ToDeviceBytes(std::string_view utf8) {
  return Convert(utf8, true);
}

std::string FromDeviceBytes(std::string_view device_bytes) {
  return Convert(device_bytes, false);
}

}  // namespace linkprobe
