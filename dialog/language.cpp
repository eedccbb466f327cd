// The choice between the dialog's two languages.
#include "dialog/language.h"

namespace linkprobe::dialog {

namespace {

char Lower(char ch) {
  return ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch;
}

}  // namespace

std::optional<Language> LanguageFromName(std::string_view name) {
  if (name == "zh") return Language::kChinese;
  if (name == "en") return Language::kEnglish;
  return std::nullopt;
}

Language LanguageOfLocale(const std::vector<std::string>& ui_languages) {
  if (ui_languages.empty()) return Language::kEnglish;
  const std::string& first = ui_languages.front();
  // "zh" alone or followed by a region or script: "zu" (Zulu) and "zhx" are not Chinese.
  const bool chinese = first.size() >= 2 && Lower(first[0]) == 'z' && Lower(first[1]) == 'h' &&
                       (first.size() == 2 || first[2] == '-' || first[2] == '_');
  return chinese ? Language::kChinese : Language::kEnglish;
}

}  // namespace linkprobe::dialog
