// The Windows dialog's English texts: the translations file reader on small files, and the
// table generated from the real file against the file itself and against every text the
// Windows dialog shows from the shared tables.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "dialog/dialog_template.h"
#include "dialog/dialog_texts.h"
#include "dialog/translatable.h"
#include "win32/text_table.h"

namespace linkprobe::win32 {
namespace {

struct ParseCase {
  const char* name;
  const char* ts;
  std::vector<std::pair<std::string, std::string>> want;
};

constexpr const char* kHead = "<?xml version=\"1.0\"?><TS version=\"2.1\" language=\"en\">";

TEST(TextTable, ReadsTranslatedMessagesOfOneContext) {
  const ParseCase cases[] = {
      {"entities and numeric references",
       "<context><name>linkprobe</name><message><source>&lt;a&gt; &amp; &quot;b&quot;</source>"
       "<translation>&#x4E2D;&#25991; &apos;x&apos;</translation></message></context>",
       {{"<a> & \"b\"", "中文 'x'"}}},
      {"obsolete, vanished and empty translations are left out, unfinished ones kept",
       "<context><name>linkprobe</name>"
       "<message><source>一</source><translation type=\"obsolete\">One</translation></message>"
       "<message><source>二</source><translation type=\"vanished\">Two</translation></message>"
       "<message><source>三</source><translation type=\"unfinished\"></translation></message>"
       "<message><source>四</source><translation type=\"unfinished\">Four</translation></message>"
       "<message><source>五</source><translation/></message></context>",
       {{"四", "Four"}}},
      {"another context is not the dialog's",
       "<context><name>QDialogButtonBox</name><message><source>OK</source>"
       "<translation>好</translation></message></context>"
       "<context><name>linkprobe</name><message><source>刷新</source>"
       "<translation>Refresh</translation></message></context>",
       {{"刷新", "Refresh"}}},
      {"a context cut off before its end gives nothing",
       "<context><name>linkprobe</name><message><source>甲</source><translation>A</translation>"
       "</message><message><source>乙</source><translation>B",
       {}},
  };
  for (const ParseCase& c : cases) {
    std::string error;
    const auto got = ParseTsMessages(std::string(kHead) + c.ts, dialog::kTextContext, &error);
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const TsMessage& m : got) pairs.emplace_back(m.source, m.translation);
    EXPECT_EQ(pairs, c.want) << c.name;
    EXPECT_EQ(error, "") << c.name;
  }
  std::string error;
  EXPECT_TRUE(ParseTsMessages("<html><body/></html>", dialog::kTextContext, &error).empty());
  EXPECT_NE(error, "");
}

TEST(TextTable, FindsBySourceInTheWrittenOrder) {
  // The writer sorts by bytes and keeps the first of two equal sources; FindText bisects.
  const std::string source = TextTableSource({{"乙", "B"},
                                              {"甲", "A"},
                                              {"a\"b\\c?", "quoted"},
                                              {"甲", "A again"},
                                              {"\x01"
                                               "1",
                                               "low"}});
  EXPECT_NE(source.find("\\042"), std::string::npos);  // the quote, escaped
  EXPECT_EQ(source.find("A again"), std::string::npos);
  EXPECT_LT(source.find("\\001"), source.find("a\\042b"));
  EXPECT_LT(source.find("a\\042b"), source.find("\\347\\224\\262"));  // 甲 after ASCII

  static constexpr TextEntry kTable[] = {{"a", "1"}, {"c", "3"}, {"e", "5"}};
  EXPECT_STREQ(FindText(kTable, "a"), "1");
  EXPECT_STREQ(FindText(kTable, "e"), "5");
  EXPECT_EQ(FindText(kTable, "b"), nullptr);
  EXPECT_EQ(FindText(kTable, "f"), nullptr);
  EXPECT_EQ(FindText({}, "a"), nullptr);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(TextTable, GeneratedTableHoldsEveryTranslationOfTheFile) {
  std::string error;
  const auto messages =
      ParseTsMessages(ReadFile(LINKPROBE_SOURCE_DIR "/ui/translations/linkprobe_en.ts"),
                      dialog::kTextContext, &error);
  ASSERT_EQ(error, "");
  ASSERT_FALSE(messages.empty());
  for (const TsMessage& m : messages) {
    const char* english = FindText(EnglishTexts(), m.source);
    ASSERT_NE(english, nullptr) << m.source;
    EXPECT_EQ(english, m.translation) << m.source;
  }
}

TEST(TextTable, EveryTextOfTheWindowsDialogHasItsEnglish) {
  std::vector<const char*> shown;
  for (const dialog::ControlTemplate& c : dialog::Template102().controls) {
    if (c.text[0] != '\0') shown.push_back(c.text);
  }
  for (const dialog::ControlDescription& d : dialog::ControlDescriptions()) {
    if (d.name != nullptr) shown.push_back(d.name);
    shown.push_back(d.tooltip);
  }
  shown.push_back(dialog::kColumnTitles[0]);
  for (const char* text : {dialog::kTextOk,
                           dialog::kTextRefused,
                           dialog::kTextPasswordChanged,
                           dialog::kTextReceiveFailed,
                           dialog::kTextTransferDone,
                           dialog::kTextTransferFailed,
                           dialog::kTextProgress,
                           dialog::kCommandBusyText,
                           dialog::kTransferBusyText,
                           dialog::kSelectDeviceText,
                           dialog::kPasswordsDifferText,
                           dialog::kPasswordTooLongText,
                           dialog::kReadFileFailedText,
                           dialog::kFileTooLargeText,
                           dialog::kServicePortRangeText,
                           dialog::kTargetPortRangeText,
                           dialog::kPortUnavailableText,
                           dialog::kInterfaceUnavailableText,
                           dialog::kSocketUnavailableText,
                           dialog::kTextSharedIp,
                           dialog::kTextNotHeard,
                           dialog::kTextLastSeen}) {
    shown.push_back(text);
  }
  for (const char* text : shown) {
    const char* english = FindText(EnglishTexts(), text);
    ASSERT_NE(english, nullptr) << text;
    // English through and through: every source text but "URI" is Chinese.
    for (const unsigned char ch : std::string(english)) EXPECT_LT(ch, 0x80) << english;
  }
}

}  // namespace
}  // namespace linkprobe::win32
