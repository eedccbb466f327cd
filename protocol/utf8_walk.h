// The UTF-8 walk that both code-page conversions (codepage_iconv.cpp, codepage_win.cpp) take
// through their input; defined in codepage.cpp. Internal to protocol/.
#pragma once

#include <cstddef>

namespace linkprobe {

// The length of the UTF-8 sequence that `lead` starts (1 to 4); a byte that starts none
// (a continuation byte, or one no UTF-8 uses) counts as 1, so a walk always moves on.
std::size_t Utf8SequenceLength(unsigned char lead);

}  // namespace linkprobe
