// The command line's text for people: what ForTerminal escapes and what it keeps, and the
// messages whose detail lines are escaped one by one.
#include <gtest/gtest.h>

#include <string>

#include "cli/report.h"

namespace linkprobe::cli {
namespace {

// Checks how text is made fit for people and for JSON output. The parameterized cases feed one
// string each through ForTerminal and compare the exact result. The CliReport tests then cover a
// whole Message, which Reporter escapes as it writes to stderr, and DumpJson, which must stay
// valid and reversible.
struct Case {
  const char* name;
  // A std::string rather than a char pointer, so that a case can carry a NUL byte.
  std::string in;
  std::string shown;
};

class ForTerminalTest : public ::testing::TestWithParam<Case> {};

TEST_P(ForTerminalTest, ShowsTheText) {
  EXPECT_EQ(ForTerminal(GetParam().in), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ForTerminalTest,
    ::testing::Values(Case{"plain", "Gate 3, C:\\dir", "Gate 3, C:\\dir"},
                      Case{"cjk", "读卡器-1", "读卡器-1"},
                      Case{"clear_screen", "\x1b[2J", "\\x1b[2J"},
                      Case{"window_title", "\x1b]0;pwned\x07", "\\x1b]0;pwned\\x07"},
                      Case{"line_breaks_and_tab", "a\nb\rc\td", "a\\x0ab\\x0dc\\x09d"},
                      Case{"nul_and_del", std::string("a\0b\x7f", 4), "a\\x00b\\x7f"},
                      Case{"c1_csi", "\xc2\x9b[31m", "\\u009b[31m"},
                      Case{"c1_edges_and_nbsp", "\xc2\x80\xc2\x9f\xc2\xa0",
                           "\\u0080\\u009f\xc2\xa0"},
                      Case{"bidi_override", "abc\xe2\x80\xaexe.pdf", "abc\\u202exe.pdf"},
                      Case{"bidi_isolate", "\xe2\x81\xa6x\xe2\x81\xa9", "\\u2066x\\u2069"},
                      Case{"line_separator", "a\xe2\x80\xa8z", "a\\u2028z"},
                      Case{"invalid_bytes", "x\xff\xfey", "x\\xff\\xfey"},
                      Case{"cut_sequence", "\xe8\xaf", "\\xe8\\xaf"},
                      Case{"overlong_slash", "\xc0\xaf", "\\xc0\\xaf"},
                      Case{"overlong_esc", "\xe0\x80\x9b", "\\xe0\\x80\\x9b"},
                      Case{"surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
                      Case{"above_unicode", "\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
                      Case{"four_bytes", "\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(CliReport, DetailLinesAreOursAndTheirTextIsEscaped) {
  const Message m{"\"G\x1b[0m\" matches 2 devices:", {"02:00 (a\nb)", "02:01 (c)"}};
  // Joined only adds a line feed and two spaces before each detail and leaves the text raw.
  EXPECT_EQ(m.Joined(), "\"G\x1b[0m\" matches 2 devices:\n  02:00 (a\nb)\n  02:01 (c)");
  testing::internal::CaptureStderr();
  Reporter(false).Note(m);
  // The line feed inside "a\nb" becomes \x0a but those between lines stay real, so escaping has to
  // come before joining.
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "linkprobe-cli: \"G\\x1b[0m\" matches 2 devices:\n  02:00 (a\\x0ab)\n  02:01 (c)\n");
}

TEST(CliReport, JsonOfBytesThatAreNoUtf8ShowsReplacementCharacters) {
  // The lone FF becomes U+FFFD, the bytes EF BF BD; a strict dump in nlohmann::json would throw
  // instead.
  EXPECT_EQ(DumpJson(json{{"error", "a\xffz"}}), "{\n  \"error\": \"a\xef\xbf\xbdz\"\n}");
}

TEST(CliReport, JsonEscapesEveryControlAndMeansTheSameText) {
  const std::string text = "\x1b[2J\x7f\xc2\x9b\xe2\x80\xaex读\\\x7f";
  const std::string dumped = DumpJson(json{{"alias", text}});
  EXPECT_EQ(dumped, "{\n  \"alias\": \"\\u001b[2J\\u007f\\u009b\\u202ex读\\\\\\u007f\"\n}");
  EXPECT_EQ(json::parse(dumped)["alias"], text);
}

}  // namespace
}  // namespace linkprobe::cli
