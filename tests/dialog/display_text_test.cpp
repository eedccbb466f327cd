// Device texts for display: control characters visible and harmless, everything else intact.
#include "dialog/display_text.h"

#include <gtest/gtest.h>

#include <string>

namespace linkprobe::dialog {
namespace {

TEST(DisplayTextTest, ControlCharactersBecomeReplacementCharacters) {
  const std::string r = "\xEF\xBF\xBD";
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"reader-1", "reader-1"},
      {"", ""},
      {"读卡器 一号", "读卡器 一号"},
      {std::string("a\0b", 3), "a" + r + "b"},
      {"a\tb\nc\rd", "a" + r + "b" + r + "c" + r + "d"},
      {"\x1b[2Jx", r + "[2Jx"},                   // an escape sequence cannot act
      {"x\x7fy", "x" + r + "y"},                  // DEL
      {"x\xc2\x85y\xc2\x9f", "x" + r + "y" + r},  // C1: NEL and the last of them
      {"\xc2\xa0\xc2\xbf", "\xc2\xa0\xc2\xbf"},   // NBSP and ¿ are not controls
      {"\xe2\x80\xae"
       "abc",
       "\xe2\x80\xae"
       "abc"},                 // kept: not a control character
      {"end\xc2", "end\xc2"},  // a cut sequence is left to the view
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DisplayText(c.in), c.out) << c.in;
  }
}

}  // namespace
}  // namespace linkprobe::dialog
