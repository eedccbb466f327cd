// The alias box's text as the device will store it: refused, as an out-of-range port is,
// when it does not fit the device's 20 bytes or holds a character the device's code page
// cannot, rather than cut or sent with '?' in its place.
#pragma once

#include <string>
#include <string_view>

#include "dialog/translatable.h"

namespace linkprobe::dialog {

inline constexpr const char* kAliasTooLongText =
    QT_TRANSLATE_NOOP("linkprobe", "别名不能超过 20 字节（一个汉字占 2 字节）！");
inline constexpr const char* kAliasUnrepresentableText =
    QT_TRANSLATE_NOOP("linkprobe", "别名含有设备无法保存的字符！");

// The device bytes of `utf8_alias` into `device_bytes` and nullptr, or the marked text to
// refuse it with (kAliasTooLongText or kAliasUnrepresentableText; `device_bytes` is then not
// to be sent).
const char* AliasRefusal(std::string_view utf8_alias, std::string* device_bytes);

}  // namespace linkprobe::dialog
