// The dialog's language: Chinese (the texts' source language) or English, chosen by the
// user's interface languages or by --lang. Each front end shows its texts in the language
// chosen here.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace linkprobe::dialog {

enum class Language { kChinese, kEnglish };

// "zh" or "en"; nullopt for anything else.
std::optional<Language> LanguageFromName(std::string_view name);
// The language for the user's interface languages, most preferred first ("zh-CN", "en-US",
// "zh_TW", ...): Chinese when the first of them is a Chinese one, else English.
Language LanguageOfLocale(const std::vector<std::string>& ui_languages);

}  // namespace linkprobe::dialog
