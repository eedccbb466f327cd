// The dialog program's command line: one parser for both front ends, its refusals and the
// language choice.
#include "dialog/app_options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace linkprobe::dialog {
namespace {

constexpr OptionSet kWithDemo{/*demo=*/true, /*languages=*/true, /*data_folder=*/true};
// data_folder is left to its default here. The tests below count on that default being false: they
// expect --data-folder to be refused under this set and absent from its usage text.
constexpr OptionSet kPlain{/*demo=*/false, /*languages=*/false};

// Quotes each argument for the failure messages, so that an empty one stays visible: {"--lang",
// ""} prints as '--lang' ''.
std::string Joined(const std::vector<std::string>& arguments) {
  std::string out;
  for (const std::string& a : arguments) out += (out.empty() ? "" : " ") + ("'" + a + "'");
  return out;
}

TEST(AppOptionsTest, PortsAreDecimalDigitsOnly) {
  // An empty port marks a text that must be refused. Leading zeros are accepted ("00080" is 80),
  // while 65536 is the first value that no longer fits 16 bits. Signs, blanks, a hex prefix and
  // digits outside ASCII are all refused.
  const struct {
    const char* text;
    std::optional<uint16_t> port;
  } cases[] = {
      {"0", 0},      {"80", 80},     {"65535", 65535}, {"00080", 80},         {"65536", {}},
      {"99999", {}}, {"123456", {}}, {"", {}},         {" 80", {}},           {"80 ", {}},
      {"+80", {}},   {"-1", {}},     {"0x50", {}},     {"8\xef\xbc\x90", {}},  // a full-width digit
  };
  for (const auto& c : cases) {
    // A start value that no case expects, so a parser that reports success without storing the
    // port fails the comparison below.
    uint16_t port = 4242;
    const bool ok = ParsePortOption(c.text, &port);
    EXPECT_EQ(ok, c.port.has_value()) << '"' << c.text << '"';
    if (c.port) {
      EXPECT_EQ(port, *c.port) << '"' << c.text << '"';
    }
    std::string error;
    // The same text goes through the whole command line, which must accept and refuse exactly what
    // ParsePortOption does.
    const auto options = ParseOptions({"--device-port", c.text}, kPlain, &error);
    EXPECT_EQ(options.has_value(), c.port.has_value()) << '"' << c.text << '"';
    if (!c.port) {
      // The refused text ends the message just as it was typed, so for an empty value nothing
      // follows the last colon and space.
      EXPECT_EQ(error, std::string("--device-port: not a port: ") + c.text);
    }
  }
}

TEST(AppOptionsTest, ReadsEachOptionIntoItsField) {
  std::string error;
  // Interface names are looked up on the machine, and an unknown one is refused, so this test
  // needs a host with an interface called lo. The 4 after --demo is taken as its optional count.
  const auto options = ParseOptions({"--broadcast", "127.255.255.255", "--device-port", "50001",
                                     "--local-port", "0", "--interface", "lo", "--lang", "en",
                                     "--demo", "4", "--screenshot", "s.png", "--data-folder"},
                                    kWithDemo, &error);
  ASSERT_TRUE(options) << error;
  EXPECT_EQ(options->endpoint.destination, "127.255.255.255");
  EXPECT_EQ(options->endpoint.device_port, 50001);
  EXPECT_EQ(options->endpoint.local_port, 0);
  EXPECT_EQ(options->endpoint.interface, "lo");
  EXPECT_EQ(options->language, Language::kEnglish);
  EXPECT_EQ(options->demo_bridges, 4);
  EXPECT_EQ(options->screenshot_path, "s.png");
  EXPECT_TRUE(options->use_data_folder);
  EXPECT_FALSE(options->show_version);

  // Nothing given: the endpoint's defaults, no demo, the user's language.
  const auto defaults = ParseOptions({}, kWithDemo, &error);
  ASSERT_TRUE(defaults);
  // Compared with a fresh EndpointConfig rather than with literals, so a changed default needs no
  // change here.
  EXPECT_EQ(defaults->endpoint.destination, net::EndpointConfig{}.destination);
  EXPECT_EQ(defaults->endpoint.device_port, net::EndpointConfig{}.device_port);
  EXPECT_EQ(defaults->endpoint.local_port, net::EndpointConfig{}.local_port);
  // No value means that the command line made no choice, which is different from having chosen
  // either language.
  EXPECT_EQ(defaults->language, std::nullopt);
  // Zero stands for "no demo" and cannot be confused with a count that was asked for, because
  // --demo 0 is refused.
  EXPECT_EQ(defaults->demo_bridges, 0);
  EXPECT_FALSE(defaults->use_data_folder);
}

// ParseOptions returns nothing both for a bad option and for a request for help; only the error
// text tells them apart. RefusalFor then turns that text into the exit status, the error flag and
// the message to show, so the cases check the two functions as a pair.
TEST(AppOptionsTest, RefusesBadOptionsWithOneMessageEach) {
  const struct {
    std::vector<std::string> arguments;
    OptionSet set;
    std::string error;  // "": --help
  } cases[] = {
      {{"--help"}, kPlain, ""},
      {{"-h"}, kWithDemo, ""},
      {{"/?"}, kPlain, ""},
      {{"--bogus"}, kWithDemo, "unknown option: --bogus"},
      {{"--broadcast"}, kPlain, "--broadcast needs a value"},
      {{"--broadcast", "10.0.0"}, kPlain, "--broadcast: not an IPv4 address: 10.0.0"},
      {{"--interface", "lp-none0"}, kPlain, "--interface: no network interface named \"lp-none0\""},
      {{"--interface", "lp-none0"},
       kWithDemo,
       "--interface: no network interface named \"lp-none0\""},
      {{"--interface", ""}, kPlain, "--interface: no network interface named \"\""},
      // A NUL would cut the name short in the system's call and name another interface.
      {{"--interface", std::string("lo\0x", 4)},
       kPlain,
       "--interface: no network interface named \"" + std::string("lo\0x", 4) + "\""},
      {{"--lang", "fr"}, kWithDemo, "--lang: zh or en, not \"fr\""},
      {{"--lang", "zh_CN"}, kWithDemo, "--lang: zh or en, not \"zh_CN\""},
      {{"--lang", ""}, kWithDemo, "--lang: zh or en, not \"\""},
      {{"--lang"}, kWithDemo, "--lang needs a value"},
      {{"--demo", "0"}, kWithDemo, "--demo: between 1 and 16 bridges"},
      {{"--demo", "17"}, kWithDemo, "--demo: between 1 and 16 bridges"},
      {{"--demo", "-1"}, kWithDemo, "unknown option: -1"},
      {{"--screenshot"}, kWithDemo, "--screenshot needs a value"},
      // A front end without the demo or the languages does not take them.
      {{"--demo"}, kPlain, "unknown option: --demo"},
      {{"--lang", "en"}, kPlain, "unknown option: --lang"},
      {{"--data-folder"}, kPlain, "unknown option: --data-folder"},
  };
  // In the case with "--demo", "-1" the -1 is not taken as the count. It is left on the line and
  // read as an option of its own, hence "unknown option: -1" instead of the message about the
  // range.
  for (const auto& c : cases) {
    // Help must actively empty the string. If ParseOptions left it alone, "unset" would remain and
    // RefusalFor would treat the request for help as an error with status 2.
    std::string error = "unset";
    EXPECT_FALSE(ParseOptions(c.arguments, c.set, &error)) << Joined(c.arguments);
    const std::string& expected = c.error;
    EXPECT_EQ(error, expected) << Joined(c.arguments);
    const StartRefusal refusal = RefusalFor(error, c.set);
    EXPECT_EQ(refusal.exit_status, expected.empty() ? 0 : 2) << Joined(c.arguments);
    EXPECT_EQ(refusal.is_error, !expected.empty());
    // The usage text of the same option set is part of the message for help and for errors alike.
    EXPECT_NE(refusal.text.find(Usage(c.set)), std::string::npos);
    if (!expected.empty()) {
      // rfind with position 0 can only match at the very start, so this asks whether the text
      // begins with the program name and the error.
      EXPECT_EQ(refusal.text.rfind("linkprobe: " + expected, 0), 0u);
    }
  }
}

TEST(AppOptionsTest, DemoCountIsOptionalAndVersionEndsTheLine) {
  std::string error;
  // --demo is followed by another option here, which must not be swallowed as its count: the
  // default count applies and --lang is still read.
  auto options = ParseOptions({"--demo", "--lang", "zh"}, kWithDemo, &error);
  ASSERT_TRUE(options) << error;
  EXPECT_EQ(options->demo_bridges, kDefaultDemoBridges);
  EXPECT_EQ(options->language, Language::kChinese);
  options = ParseOptions({"--demo", "16"}, kWithDemo, &error);
  ASSERT_TRUE(options) << error;
  EXPECT_EQ(options->demo_bridges, 16);
  // --version answers before anything after it is read.
  options = ParseOptions({"--version", "--bogus"}, kPlain, &error);
  ASSERT_TRUE(options) << error;
  EXPECT_TRUE(options->show_version);
}

TEST(AppOptionsTest, UsageNamesExactlyTheOptionsOfTheSet) {
  for (const OptionSet set : {kPlain, kWithDemo}) {
    const std::string usage = Usage(set);
    for (const char* always :
         {"--broadcast", "--device-port", "--local-port", "--interface", "--version"}) {
      EXPECT_NE(usage.find(always), std::string::npos) << always;
    }
    // Comparing presence with the flag checks both directions: an option missing from the set that
    // has it fails, and so does one listed for the set that lacks it.
    EXPECT_EQ(usage.find("--demo") != std::string::npos, set.demo);
    EXPECT_EQ(usage.find("--lang") != std::string::npos, set.languages);
    EXPECT_EQ(usage.find("--data-folder") != std::string::npos, set.data_folder);
    // ParseOptions does accept --screenshot under kWithDemo, so its absence from the usage text is
    // the only thing that hides it.
    EXPECT_EQ(usage.find("--screenshot"), std::string::npos);  // hidden
  }
}

TEST(AppOptionsTest, TheUsersLanguageChoosesChineseOrEnglish) {
  // Only the first entry decides: "en-US" before "zh-CN" gives English. Its language part must be
  // exactly zh, in either case, ended by a hyphen, an underscore or the end of the text, so "zhx"
  // and "zu-ZA" are English. An empty list or entry falls back to English too.
  const struct {
    std::vector<std::string> ui_languages;
    Language expected;
  } cases[] = {
      {{"zh-CN"}, Language::kChinese},
      {{"zh-Hans-CN", "en-US"}, Language::kChinese},
      {{"zh_TW"}, Language::kChinese},
      {{"ZH"}, Language::kChinese},
      {{"en-US", "zh-CN"}, Language::kEnglish},
      {{"zu-ZA"}, Language::kEnglish},
      {{"zhx"}, Language::kEnglish},
      {{"z"}, Language::kEnglish},
      {{""}, Language::kEnglish},
      {{}, Language::kEnglish},
  };
  for (const auto& c : cases) {
    // front() on an empty list is undefined, so the case without languages needs its own label.
    EXPECT_EQ(LanguageOfLocale(c.ui_languages), c.expected)
        << (c.ui_languages.empty() ? "(none)" : c.ui_languages.front());
  }
}

}  // namespace
}  // namespace linkprobe::dialog
