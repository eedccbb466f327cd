// Language selection and the translators of the dialog and of Qt itself.
#include "ui/language.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>
#include <memory>

#include "dialog/translatable.h"

namespace linkprobe::ui {

namespace {

// Keeps one process-wide record of the chosen language and its translator, which InstallLanguage
// swaps and Tr reaches through QCoreApplication. Widgets hold the strings Tr returned, so the
// language must be installed after the application object exists and before the dialog is built.
struct Installed {
  Language language = Language::kChinese;
  std::unique_ptr<QTranslator> dialog;  // English only: Chinese is the source
  std::unique_ptr<QTranslator> qt;      // Chinese only: Qt's own texts are English
};

Installed& Current() {
  static Installed installed;
  return installed;
}

// Qt holds a plain pointer to an installed translator, so it is taken out before being deleted; an
// empty pointer is fine.
void Remove(std::unique_ptr<QTranslator>& translator) {
  if (translator) QCoreApplication::removeTranslator(translator.get());
  translator.reset();
}

}  // namespace

Language LanguageOfLocale(const QStringList& ui_languages) {
  std::vector<std::string> names;
  for (const QString& name : ui_languages) names.push_back(name.toStdString());
  return dialog::LanguageOfLocale(names);
}

Language SystemLanguage() {
  return LanguageOfLocale(QLocale::system().uiLanguages());
}

bool InstallLanguage(Language language) {
  Installed& current = Current();
  Remove(current.dialog);
  Remove(current.qt);
  // Set before loading, so InstalledLanguage() reports the requested language even when its
  // translation fails to load.
  current.language = language;
  bool ok = true;
  if (language == Language::kEnglish) {
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    current.dialog = std::make_unique<QTranslator>();
    ok = current.dialog->load(QStringLiteral(":/i18n/linkprobe_en.qm"));
    if (ok) {
      QCoreApplication::installTranslator(current.dialog.get());
    } else {
      current.dialog.reset();
    }
  } else {
    QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China));
    current.qt = std::make_unique<QTranslator>();
    // Looked up in Qt's translations directory, whereas the English file is an embedded resource;
    // a failure here leaves the dialog's Chinese intact.
    ok = current.qt->load(QStringLiteral("qtbase_zh_CN"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath));
    if (ok) {
      QCoreApplication::installTranslator(current.qt.get());
    } else {
      current.qt.reset();
    }
  }
  return ok;
}

Language InstalledLanguage() {
  return Current().language;
}

QString Tr(const char* source) {
  // Without a matching translation, translate() returns the source itself, which is how Chinese is
  // shown.
  return QCoreApplication::translate(kTextContext, source);
}

}  // namespace linkprobe::ui
