// The dialog's language in Qt: the system locale's choice (dialog/language.h decides) and the
// translators of the dialog and of Qt's own texts (message box buttons and the like). The
// translations are compiled into the program.
#pragma once

#include <QString>
#include <QStringList>

#include "dialog/language.h"
#include "ui/dialog_room.h"

namespace linkprobe::ui {

// The language for a locale's user-interface languages (see dialog::LanguageOfLocale).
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
