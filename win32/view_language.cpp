// Language choice and the text lookup of the Windows dialog.
#include "win32/view_language.h"

#include <atomic>

#include "win32/text_table.h"
#include "win32/wide_text.h"
#include "win32/windows_api.h"

namespace linkprobe::win32 {

namespace {

std::atomic<dialog::Language> g_language{dialog::Language::kChinese};

}  // namespace

std::vector<std::string> UserUiLanguages() {
  std::vector<std::string> names;
  ULONG count = 0;
  ULONG chars = 0;
  if (::GetUserPreferredUILanguages(MUI_LANGUAGE_NAME, &count, nullptr, &chars) && chars > 0) {
    // A list of names, each ended by a NUL, the list by one more.
    std::wstring buffer(chars, L'\0');
    if (::GetUserPreferredUILanguages(MUI_LANGUAGE_NAME, &count, buffer.data(), &chars)) {
      for (std::size_t at = 0; at < buffer.size() && buffer[at] != L'\0';) {
        const std::size_t end = buffer.find(L'\0', at);
        const std::size_t stop = end == std::wstring::npos ? buffer.size() : end;
        names.push_back(Utf8(std::wstring_view(buffer).substr(at, stop - at)));
        at = stop + 1;
      }
    }
  }
  if (names.empty()) {
    // Older systems: the one default language, by its primary language id.
    const LANGID id = ::GetUserDefaultUILanguage();
    names.push_back(PRIMARYLANGID(id) == LANG_CHINESE ? "zh" : "en");
  }
  return names;
}

dialog::Language ChooseViewLanguage(std::optional<dialog::Language> chosen) {
  return chosen ? *chosen : dialog::LanguageOfLocale(UserUiLanguages());
}

void SetViewLanguage(dialog::Language language) {
  g_language.store(language, std::memory_order_relaxed);
}

dialog::Language ViewLanguage() {
  return g_language.load(std::memory_order_relaxed);
}

std::string ViewText(const char* source) {
  if (source == nullptr) return {};
  if (ViewLanguage() == dialog::Language::kEnglish) {
    if (const char* english = FindText(EnglishTexts(), source)) return english;
  }
  return source;
}

}  // namespace linkprobe::win32
