// The dialog's language: Chinese (the texts' source language) or English, chosen by the
// locale or by --lang, with Qt's own texts (message box buttons and the like) in the same
// language. The translations are compiled into the program.
#pragma once

#include <QString>
#include <QStringList>
#include <optional>

namespace linkprobe::ui {

enum class Language { kChinese, kEnglish };

// "zh" or "en"; nullopt for anything else.
std::optional<Language> LanguageFromName(const QString& name);
// The language for a locale's user-interface languages, most preferred first ("zh-CN",
// "en-US", ...): Chinese when the first of them is a Chinese one, else English.
Language LanguageOfLocale(const QStringList& ui_languages);
// The language of the system's locale.
Language SystemLanguage();

// Installs the translators for `language` into the application (replacing those of an
// earlier call) and makes its locale the default one. False when a translation that should
// exist could not be loaded; the texts then stay in the source language.
bool InstallLanguage(Language language);
// The language installed last (Chinese before any call).
Language InstalledLanguage();

// A marked text (see translatable.h) in the installed language.
QString Tr(const char* source);

}  // namespace linkprobe::ui
