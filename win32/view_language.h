// The Windows dialog's language, chosen once at start-up (--lang, else the user's interface
// languages), and the lookup that every text the dialog shows goes through.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "dialog/language.h"

namespace linkprobe::win32 {

// The user's interface languages, most preferred first ("zh-CN", "en-US", ...).
std::vector<std::string> UserUiLanguages();

// `chosen` (--lang) when given, else the language of the user's interface languages.
dialog::Language ChooseViewLanguage(std::optional<dialog::Language> chosen);

// The language the dialog shows from now on (Chinese until the first call).
void SetViewLanguage(dialog::Language language);
dialog::Language ViewLanguage();

// A marked text (dialog/translatable.h) in the dialog's language, a dialog::TextLookup: the
// English translation, or the text as it stands in Chinese and for a text the table lacks
// (an already looked-up or formatted text passes through unchanged).
std::string ViewText(const char* source);

}  // namespace linkprobe::win32
