// iconv-based conversion between UTF-8 and the device code page.
#include "protocol/codepage.h"
#include "protocol/utf8_walk.h"

#include <iconv.h>

#include <cerrno>

namespace linkprobe {
namespace {

// Converts `in` from `from` to `to`; an input sequence that cannot be converted is replaced
// by '?' and skipped (one UTF-8 character, or one byte of a multi-byte code page).
std::string Convert(std::string_view in, const std::string& from, const std::string& to,
                    bool input_is_utf8) {
  std::string out;
  if (in.empty()) return out;
  iconv_t cd = iconv_open(to.c_str(), from.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::string(in);
  out.resize(in.size() * 4 + 16);
  char* src = const_cast<char*>(in.data());
  std::size_t src_left = in.size();
  char* dst = out.data();
  std::size_t dst_left = out.size();
  while (src_left > 0) {
    if (iconv(cd, &src, &src_left, &dst, &dst_left) != static_cast<std::size_t>(-1)) break;
    if (errno == E2BIG) {
      const std::size_t used = static_cast<std::size_t>(dst - out.data());
      out.resize(out.size() * 2);
      dst = out.data() + used;
      dst_left = out.size() - used;
      continue;
    }
    // EILSEQ or EINVAL: replace the offending sequence.
    std::size_t skip = input_is_utf8 ? Utf8SequenceLength(static_cast<unsigned char>(*src)) : 1;
    if (skip > src_left) skip = src_left;
    src += skip;
    src_left -= skip;
    if (dst_left == 0) {
      const std::size_t used = static_cast<std::size_t>(dst - out.data());
      out.resize(out.size() * 2);
      dst = out.data() + used;
      dst_left = out.size() - used;
    }
    *dst++ = '?';
    --dst_left;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);  // reset shift state
  }
  out.resize(static_cast<std::size_t>(dst - out.data()));
  iconv_close(cd);
  return out;
}

}  // namespace

std::string ToDeviceBytes(std::string_view utf8) {
  return Convert(utf8, "UTF-8", DeviceCodePage(), true);
}

std::string FromDeviceBytes(std::string_view device_bytes) {
  return Convert(device_bytes, DeviceCodePage(), "UTF-8", false);
}

}  // namespace linkprobe
