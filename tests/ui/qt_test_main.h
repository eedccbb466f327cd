// Shared set-up of the dialog tests: a QApplication on the offscreen platform around the
// GoogleTest run, in Chinese whatever the machine's locale (the tests check the source
// texts), and a dialog whose message boxes are recorded instead of shown.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QStringList>
#include <QTest>

#include "tests/support/qt_wait_for.h"
#include "ui/config_dlg.h"
#include "ui/language.h"

namespace linkprobe::ui::testing {

// The dialog under test: message boxes and questions are recorded, never shown; every
// question is answered with `answer`.
class RecordingDlg final : public ConfigDlg {
 public:
  using ConfigDlg::base_units;
  using ConfigDlg::ConfigDlg;
  void ShowMessage(const QString& text) override { messages << text; }
  bool Ask(const QString& text, bool) override {
    questions << text;
    return answer;
  }
  QStringList messages;
  QStringList questions;
  bool answer = true;
};

// Runs the event loop until a condition holds or a deadline passes (the tests' shared one).
using support::qt::WaitFor;

}  // namespace linkprobe::ui::testing

#define LINKPROBE_QT_TEST_MAIN()                                       \
  int main(int argc, char** argv) {                                    \
    qputenv("QT_QPA_PLATFORM", "offscreen");                           \
    ::testing::InitGoogleTest(&argc, argv);                            \
    QApplication app(argc, argv);                                      \
    QApplication::setApplicationName(QStringLiteral("linkprobe"));     \
    linkprobe::ui::InstallLanguage(linkprobe::ui::Language::kChinese); \
    return RUN_ALL_TESTS();                                            \
  }
