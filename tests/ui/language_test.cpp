// The dialog's language: chosen by the locale or --lang, Qt's own texts in the same language,
// and every English text present and fitting its control at the template's sizes.
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>
#include <QStyleOptionFrame>
#include <QStyleOptionGroupBox>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QXmlStreamReader>

#include "dialog/alias_check.h"
#include "dialog/dialog_template.h"
#include "dialog/dialog_texts.h"
#include "dialog/write_checks.h"
#include "qt_test_main.h"
#include "testkit/fleet.h"
#include "ui/config_app.h"

namespace linkprobe::ui::testing {
namespace {

// Checks that the dialog can run in Chinese or English: which language a locale selects, whether
// each text has a translation, and whether the English fits. Installing a language affects the
// whole application, so the fixtures install English before each test and restore Chinese
// afterwards. The dialog fixture builds on this by opening a dialog once English is in place. The
// layout test then compares the pixel width of each text with the room that the widget's style
// leaves for it.
TEST(LanguageTest, TheLocaleChoosesChineseOrEnglish) {
  const struct {
    QStringList ui_languages;
    Language expected;
  } cases[] = {
      {{QStringLiteral("zh-CN")}, Language::kChinese},
      {{QStringLiteral("zh-Hans-CN"), QStringLiteral("en-US")}, Language::kChinese},
      {{QStringLiteral("zh-TW")}, Language::kChinese},
      {{QStringLiteral("zh")}, Language::kChinese},
      {{QStringLiteral("en-US"), QStringLiteral("zh-CN")}, Language::kEnglish},
      {{QStringLiteral("de-DE")}, Language::kEnglish},
      {{QStringLiteral("C")}, Language::kEnglish},
      {{QStringLiteral("zu-ZA")}, Language::kEnglish},  // Zulu, not Chinese
      {{}, Language::kEnglish},
  };
  for (const auto& c : cases) {
    // The first preferred language decides: Chinese after English still gives English, while any
    // script or region of zh in first place gives Chinese. An empty list falls back to English.
    EXPECT_EQ(LanguageOfLocale(c.ui_languages), c.expected)
        << c.ui_languages.join(QLatin1Char(',')).toStdString();
  }
}

// The text on a message box's OK button, as the operator sees it.
QString OkButtonText() {
  // The box is built anew on each call and never shown, so its button takes its text from the
  // translations installed at that moment.
  QMessageBox box(QMessageBox::NoIcon, QStringLiteral("linkprobe"), QStringLiteral("x"),
                  QMessageBox::Ok);
  // Qt marks a keyboard shortcut in a button's text with an ampersand, which the operator does not
  // see as a character.
  return box.button(QMessageBox::Ok)->text().remove(QLatin1Char('&'));
}

// Every test here leaves the application in Chinese, as the others expect it.
class EnglishTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(InstallLanguage(Language::kEnglish)); }
  void TearDown() override { InstallLanguage(Language::kChinese); }
};

TEST_F(EnglishTest, QtsOwnTextsFollowTheDialogsLanguage) {
  EXPECT_EQ(Tr(kTextOk), QStringLiteral("Done"));
  EXPECT_EQ(OkButtonText(), QStringLiteral("OK"));
  // Going to Chinese and back within one test shows that neither language leaves texts behind that
  // hide the other's.
  ASSERT_TRUE(InstallLanguage(Language::kChinese));
  EXPECT_EQ(InstalledLanguage(), Language::kChinese);
  EXPECT_EQ(Tr(kTextOk), QStringLiteral("操作成功"));
  EXPECT_EQ(OkButtonText(), QStringLiteral("确定"));
  ASSERT_TRUE(InstallLanguage(Language::kEnglish));
  EXPECT_EQ(Tr(kTextOk), QStringLiteral("Done"));
  EXPECT_EQ(OkButtonText(), QStringLiteral("OK"));
}

bool HasChinese(const char* source) {
  for (const char* p = source; *p != '\0'; ++p) {
    // In UTF-8 every byte of a non-ASCII character is 0x80 or above, so one such byte is enough.
    // The cast is needed because plain char may be signed, and the comparison would then never be
    // true.
    if (static_cast<unsigned char>(*p) >= 0x80) return true;
  }
  return false;
}

// A translation exists: it is not empty and, where the source has Chinese in it, differs.
void ExpectEnglish(const char* source) {
  const QString english = Tr(source);
  EXPECT_FALSE(english.trimmed().isEmpty()) << source;
  // A source in plain ASCII, such as the column title IP, may rightly be the same in both
  // languages, so only the others must differ.
  if (HasChinese(source)) {
    EXPECT_NE(english, QString::fromUtf8(source)) << source;
    for (const QChar c : english) {
      // Also catches full-width punctuation such as ！ left at the end of an otherwise English
      // sentence.
      EXPECT_LT(c.unicode(), 0x80) << source << " -> " << english.toStdString();
    }
  }
}

TEST_F(EnglishTest, EveryMarkedTextHasItsEnglish) {
  for (const ControlTemplate& c : Template102().controls) {
    // A control without text has nothing to translate and would fail the check for an empty
    // result.
    if (*c.text != '\0') ExpectEnglish(c.text);
  }
  for (const char* name : kWorkModeNames) ExpectEnglish(name);
  for (const char* title : kColumnTitles) ExpectEnglish(title);
  for (const ControlDescription& d : ControlDescriptions()) {
    // A description may come without a name, but its tooltip is required.
    if (d.name != nullptr) ExpectEnglish(d.name);
    ExpectEnglish(d.tooltip);
  }
  // This list is kept by hand: a new text constant is checked here only once it has been added.
  for (const char* text : {kTextOk,
                           kTextRefused,
                           kTextPasswordChanged,
                           kTextReceiveFailed,
                           kTextTransferDone,
                           kTextTransferFailed,
                           kTextProgress,
                           kCommandBusyText,
                           kTransferBusyText,
                           kSelectDeviceText,
                           kPasswordsDifferText,
                           kPasswordTooLongText,
                           kReadFileFailedText,
                           kFileTooLargeText,
                           kServicePortRangeText,
                           kTargetPortRangeText,
                           kPortUnavailableText,
                           kInterfaceUnavailableText,
                           kTextSharedIp,
                           kTextNotHeard,
                           kTextLastSeen,
                           kTextTargetNotUnicast,
                           kTextIpNotUnicast,
                           kTextMaskEmpty,
                           kTextMaskNotContiguous,
                           kTextIpIsNetwork,
                           kTextIpIsBroadcast,
                           kTextGatewayIsIp,
                           kTextGatewayOutsideSubnet,
                           kTextGatewayIsBroadcast,
                           kTextIpHeldByListed,
                           kTextUnspecifiedAddress,
                           kTextLimitedBroadcastAddress,
                           kTextMulticastAddress,
                           kTextLoopbackAddress,
                           kTextWriteAnyway,
                           kAliasTooLongText,
                           kAliasUnrepresentableText,
                           kTextNoAnswer,
                           kUnreadFieldsQuestion,
                           kEmptyPasswordQuestion,
                           kExitDuringUploadQuestion,
                           kTextTableFull}) {
    ExpectEnglish(text);
  }
  // The write checks' texts keep every placeholder their source has.
  for (const char* text :
       {kTextTargetNotUnicast, kTextIpNotUnicast, kTextMaskNotContiguous, kTextIpIsNetwork,
        kTextIpIsBroadcast, kTextGatewayIsIp, kTextGatewayOutsideSubnet, kTextGatewayIsBroadcast,
        kTextIpHeldByListed, kTextWriteAnyway}) {
    const QString source = QString::fromUtf8(text);
    for (const QString& mark : {QStringLiteral("%1"), QStringLiteral("%2"), QStringLiteral("%3")}) {
      // Presence must agree in both directions. A lost mark would drop a value from the message,
      // and an added one would stay visible as a bare %2 or take a value meant for another place.
      EXPECT_EQ(Tr(text).contains(mark), source.contains(mark))
          << text << " " << mark.toStdString();
    }
  }
  // Placeholders survive translation.
  for (const char* text : {kTextProgress, kPortUnavailableText, kInterfaceUnavailableText,
                           kTextNotHeard, kTextLastSeen}) {
    EXPECT_TRUE(Tr(text).contains(QStringLiteral("%1"))) << text;
  }
  EXPECT_TRUE(Tr(kTextSharedIp).contains(QStringLiteral("%1")));
  EXPECT_TRUE(Tr(kTextSharedIp).contains(QStringLiteral("%2")));
}

// The translation file in the tree: every text in it is translated and finished.
TEST_F(EnglishTest, TheTranslationFileIsComplete) {
  QFile file(QStringLiteral(LINKPROBE_SOURCE_DIR "/ui/translations/linkprobe_en.ts"));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << file.fileName().toStdString();
  QXmlStreamReader xml(&file);
  int messages = 0;
  QString source;
  while (!xml.atEnd()) {
    // Only opening tags matter. Text and closing tags are consumed by readElementText or skipped
    // here.
    if (xml.readNext() != QXmlStreamReader::StartElement) continue;
    if (xml.name() == QLatin1String("source")) {
      // In each message the source precedes its translation, so this variable still holds the
      // matching source when the translation is reached.
      source = xml.readElementText();
    } else if (xml.name() == QLatin1String("translation")) {
      // The attributes have to be read before readElementText, which moves the reader on to the
      // closing tag.
      const QString type = xml.attributes().value(QLatin1String("type")).toString();
      const QString english = xml.readElementText();
      ++messages;
      // Qt's translation tools put a type attribute on entries that are unfinished or no longer
      // used, so a finished one has none.
      EXPECT_TRUE(type.isEmpty()) << source.toStdString() << ": " << type.toStdString();
      EXPECT_FALSE(english.isEmpty()) << source.toStdString();
      // Compares the file in the tree with the translation loaded at run time, so a catalogue
      // built from older contents fails here.
      EXPECT_EQ(Tr(source.toUtf8().constData()), english) << source.toStdString();
    }
  }
  // Malformed XML also makes atEnd() true and would end the loop early with the remaining messages
  // unchecked.
  EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
  // Without this a file containing no translations would pass.
  EXPECT_GT(messages, 0);
}

// The English dialog, laid out at the template's sizes.
class EnglishDialogTest : public EnglishTest {
 protected:
  void SetUp() override {
    // English must be installed before the dialog is built, because the widgets take their texts
    // when they are created.
    EnglishTest::SetUp();
    ASSERT_TRUE(work_dir_.isValid());
    previous_dir_ = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(work_dir_.path()));
    dialog_ = std::make_unique<RecordingDlg>(support::LoopbackEndpoint(9));
    dialog_->show();
    // Measured with the dialog's own font, so the widths correspond to what is drawn in controls
    // that inherit it.
    metrics_ = std::make_unique<QFontMetrics>(dialog_->font());
  }
  void TearDown() override {
    // Undoes SetUp in reverse order: the dialog is gone before the directory changes back and
    // Chinese returns.
    dialog_.reset();
    QDir::setCurrent(previous_dir_);
    EnglishTest::TearDown();
  }
  int Advance(const QString& text) const { return metrics_->horizontalAdvance(text); }

  QTemporaryDir work_dir_;
  QString previous_dir_;
  std::unique_ptr<RecordingDlg> dialog_;
  std::unique_ptr<QFontMetrics> metrics_;
};

// The room a widget's style leaves for its text.
int TextRoom(QWidget* widget) {
  QStyle* style = widget->style();
  if (auto* button = qobject_cast<QPushButton*>(widget)) {
    QStyleOptionButton option;
    // initFrom fills only the general part of an option, such as rectangle and state.
    // Type-specific fields like the text, editable or the line width must be set by hand, or the
    // style would compute the room for a different widget.
    option.initFrom(button);
    option.text = button->text();
    return style->subElementRect(QStyle::SE_PushButtonContents, &option, button).width();
  }
  if (auto* combo = qobject_cast<QComboBox*>(widget)) {
    QStyleOptionComboBox option;
    option.initFrom(combo);
    option.editable = combo->isEditable();
    return style->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, combo)
        .width();
  }
  if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
    QStyleOptionFrame option;
    option.initFrom(edit);
    // A frameless edit, such as one placed inside another widget, loses no room to a border.
    option.lineWidth = edit->hasFrame() ? style->pixelMetric(QStyle::PM_DefaultFrameWidth) : 0;
    // A line edit keeps two pixels of its contents free on each side.
    return style->subElementRect(QStyle::SE_LineEditContents, &option, edit).width() - 4;
  }
  return widget->contentsRect().width();  // labels
}

TEST_F(EnglishDialogTest, EveryTextFitsItsControlAtTheTemplatesSizes) {
  const DialogTemplate& tmpl = Template102();
  const BaseUnits units = dialog_->base_units();
  QList<QLabel*> labels = dialog_->findChildren<QLabel*>();
  QList<QGroupBox*> groups = dialog_->findChildren<QGroupBox*>();
  for (const ControlTemplate& c : tmpl.controls) {
    if (*c.text == '\0') continue;
    const QString english = Tr(c.text);
    QWidget* widget = nullptr;
    if (c.id != kStaticId) {
      widget = dialog_->Control(c.id);
    } else if (c.kind == ControlKind::kLabel) {
      for (QLabel* label : labels) {
        // Static controls have no id of their own, so the widget is found by its translated text.
        // A label that was left untranslated is therefore not found, and the assertion below
        // fails.
        if (label->text() == english) widget = label;
      }
    } else {
      for (QGroupBox* group : groups) {
        if (group->title() == english) widget = group;
      }
    }
    ASSERT_NE(widget, nullptr) << c.text << " -> " << english.toStdString();
    // The fit means something only at the template's size. A control widened to suit its English
    // text would pass the width check below but fail here.
    EXPECT_EQ(widget->width(), units.ToPixelsX(c.width)) << c.text;
    if (auto* group = qobject_cast<QGroupBox*>(widget)) {
      QStyleOptionGroupBox option;
      option.initFrom(group);
      option.text = group->title();
      option.subControls = QStyle::SC_GroupBoxLabel | QStyle::SC_GroupBoxFrame;
      const QRect title = group->style()->subControlRect(QStyle::CC_GroupBox, &option,
                                                         QStyle::SC_GroupBoxLabel, group);
      // A group title is drawn by the style within the frame, so its computed rectangle must lie
      // inside the box instead of being measured with TextRoom.
      EXPECT_TRUE(group->rect().contains(title)) << c.text << " -> " << english.toStdString();
      continue;
    }
    EXPECT_LE(Advance(english), TextRoom(widget))
        << c.text << " -> " << english.toStdString() << " in " << c.width << " dialog units";
  }

  auto* combo = qobject_cast<QComboBox*>(dialog_->Control(IDC_WORK_MODE));
  ASSERT_EQ(combo->count(), 4);
  for (int i = 0; i < combo->count(); ++i) {
    EXPECT_EQ(combo->itemText(i), Tr(kWorkModeNames[i]));
    // Every entry is measured, not just the current one, since each can be chosen and then has to
    // fit the edit field.
    EXPECT_LE(Advance(combo->itemText(i)), TextRoom(combo)) << combo->itemText(i).toStdString();
  }

  // Every text the result box shows, with the widest percentage.
  QWidget* result = dialog_->Control(IDC_RESULT);
  // 1376 of 1377 pages is 99.9 percent and rounds to 100, the only three-digit value, while the
  // transfer still counts as running and shows a percentage.
  const transfer::TransferProgress widest{transfer::ProgressKind::kPageAccepted, 1376, 1377};
  for (const QString& text :
       {Tr(kTextOk), Tr(kTextRefused), Tr(kTextPasswordChanged), Tr(kTextReceiveFailed),
        Tr(kTextTransferDone), Tr(kTextTransferFailed),
        QString::fromStdString(
            ProgressText(widest, [](const char* source) { return Tr(source).toStdString(); }))}) {
    EXPECT_LE(Advance(text), TextRoom(result)) << text.toStdString();
  }

  auto* list = qobject_cast<QTreeWidget*>(dialog_->Control(IDC_DEVICE_LIST));
  EXPECT_EQ(list->headerItem()->text(net::COLUMN_ALIAS), QStringLiteral("Alias"));
  for (int column = 0; column < list->columnCount(); ++column) {
    // Header texts are compared with the column width itself, as a column has no widget of its own
    // to pass to TextRoom.
    EXPECT_LE(Advance(list->headerItem()->text(column)), list->columnWidth(column));
  }
}

}  // namespace
}  // namespace linkprobe::ui::testing

LINKPROBE_QT_TEST_MAIN()
