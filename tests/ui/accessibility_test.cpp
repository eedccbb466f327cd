// Tooltips, accessible names and label buddies of every control, in both languages, and the
// keys of the IP address box.
#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QTemporaryDir>

#include "dialog/dialog_template.h"
#include "qt_test_main.h"
#include "testkit/fleet.h"
#include "ui/ip_address_edit.h"

namespace linkprobe::ui::testing {
namespace {

// What the operator and assistive technology learn about a control: the label that names it
// (nullptr: none) and its accessible name, in Chinese and in English.
struct Naming {
  int id;
  const char* zh_label;
  const char* zh_name;
  const char* en_label;
  const char* en_name;
};

const Naming kNamings[] = {
    {IDC_REFRESH, nullptr, "刷新", nullptr, "Refresh"},
    {IDC_EXIT, nullptr, "退出", nullptr, "Exit"},
    {IDC_DEVICE_LIST, nullptr, "设备列表", nullptr, "Device list"},
    {IDC_ALIAS, "别名：", "别名", "Alias:", "Alias"},
    {IDC_TARGET_PORT, "目标端口：", "目标端口", "Host port:", "Host port"},
    {IDC_DEVICE_IP, "设备IP：", "设备IP", "IP:", "Device IP address"},
    {IDC_SUBNET_MASK, "子网掩码：", "子网掩码", "Netmask:", "Subnet mask"},
    {IDC_GATEWAY, "网关：", "网关", "Gateway:", "Gateway"},
    {IDC_WORK_MODE, "工作模式：", "工作模式", "Mode:", "Work mode"},
    {IDC_TARGET_IP, "目标IP：", "目标IP", "Host IP:", "Host IP address"},
    {IDC_SERVICE_PORT, "服务端口：", "服务端口", "Port:", "Device port"},
    {IDC_WRITE_CONFIG, nullptr, "写入配置", nullptr, "Apply"},
    {IDC_URI, nullptr, "URI", nullptr, "URI"},
    {IDC_WRITE_URI, nullptr, "写入URI", nullptr, "Set URI"},
    {IDC_WRITE_FILE, nullptr, "写入文件", nullptr, "Upload"},
    {IDC_RESULT, "操作结果：", "操作结果", "Result:", "Result"},
    {IDC_FILE_PATH, nullptr, "网页文件", nullptr, "Web page file"},
    {IDC_PASSWORD, "密码：", "密码", "Pass:", "Password"},
    {IDC_SET_PASSWORD, nullptr, "设置密码", nullptr, "Set pass"},
    {IDC_NEW_PASSWORD, nullptr, "新密码", nullptr, "New password"},
    {IDC_NEW_PASSWORD_AGAIN, "（再次输入）", "再次输入新密码",
     "Type again:", "Confirm new password"},
    {IDC_ERASE_FIRMWARE, nullptr, "擦除固件", nullptr, "Erase"},
    {IDC_RESTART, nullptr, "重启设备", nullptr, "Restart"},
};

class AccessibilityTest : public ::testing::TestWithParam<Language> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(InstallLanguage(GetParam()));
    ASSERT_TRUE(work_dir_.isValid());
    previous_dir_ = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(work_dir_.path()));
    dialog_ = std::make_unique<RecordingDlg>(support::LoopbackEndpoint(9));
    dialog_->show();
  }
  void TearDown() override {
    dialog_.reset();
    QDir::setCurrent(previous_dir_);
    InstallLanguage(Language::kChinese);
  }

  QTemporaryDir work_dir_;
  QString previous_dir_;
  std::unique_ptr<RecordingDlg> dialog_;
};

TEST_P(AccessibilityTest, EveryControlHasATooltipANameAndItsLabelAsBuddy) {
  const bool english = GetParam() == Language::kEnglish;
  QList<int> named;
  for (const Naming& n : kNamings) named << n.id;
  for (const ControlTemplate& c : Template102().controls) {
    if (c.id == kStaticId) continue;
    EXPECT_TRUE(named.contains(c.id)) << "no naming for " << c.id;
  }
  QStringList tooltips;
  for (const Naming& n : kNamings) {
    QWidget* widget = dialog_->Control(n.id);
    ASSERT_NE(widget, nullptr) << n.id;
    const QString name = QString::fromUtf8(english ? n.en_name : n.zh_name);
    const char* label_text = english ? n.en_label : n.zh_label;
    EXPECT_EQ(widget->accessibleName(), name) << n.id;
    const QString tooltip = widget->toolTip();
    EXPECT_FALSE(tooltip.isEmpty()) << n.id;
    EXPECT_FALSE(tooltips.contains(tooltip)) << n.id << " repeats " << tooltip.toStdString();
    tooltips << tooltip;
    // Each language's own words: no Chinese in the English tooltips, Chinese in the others.
    const bool has_chinese =
        std::any_of(tooltip.begin(), tooltip.end(), [](QChar ch) { return ch.unicode() >= 0x80; });
    EXPECT_EQ(has_chinese, !english) << n.id << " " << tooltip.toStdString();

    QLabel* label = dialog_->LabelOf(n.id);
    if (label_text == nullptr) {
      EXPECT_EQ(label, nullptr) << n.id;
    } else {
      ASSERT_NE(label, nullptr) << n.id;
      EXPECT_EQ(label->text(), QString::fromUtf8(label_text)) << n.id;
      EXPECT_EQ(label->buddy(), widget) << n.id;
    }
    // An editable combo box gives the focus to its edit field, which assistive technology
    // would otherwise name by the text it holds (the selected work mode).
    if (auto* combo = qobject_cast<QComboBox*>(widget); combo != nullptr && combo->isEditable()) {
      QAccessibleInterface* field = QAccessible::queryAccessibleInterface(combo->lineEdit());
      ASSERT_NE(field, nullptr) << n.id;
      EXPECT_EQ(field->text(QAccessible::Name), name) << n.id;
    }
    // In an IP box the octet fields hold the focus, so they carry the name as well.
    if (auto* ip = qobject_cast<IpAddressEdit*>(widget)) {
      for (int field = 0; field < 4; ++field) {
        EXPECT_EQ(ip->field(field)->accessibleName(), name) << n.id << " field " << field;
      }
    }
  }
}

// The template's group box whose frame holds `c` (the smallest, if frames nest), or nullptr.
const ControlTemplate* FrameOf(const ControlTemplate& c) {
  // A combo box's template height includes its open list; closed, it is one edit line.
  const int height = c.kind == ControlKind::kComboBox ? 14 : c.height;
  const ControlTemplate* frame = nullptr;
  for (const ControlTemplate& g : Template102().controls) {
    if (g.kind != ControlKind::kGroupBox || &g == &c) continue;
    const bool inside = c.x >= g.x && c.y >= g.y && c.x + c.width <= g.x + g.width &&
                        c.y + height <= g.y + g.height;
    if (inside && (frame == nullptr || g.width * g.height < frame->width * frame->height)) {
      frame = &g;
    }
  }
  return frame;
}

TEST_P(AccessibilityTest, EveryControlInsideAFrameIsAChildOfItsGroupForAssistiveTechnology) {
  // The widget of a template entry: controls by id, labels and group boxes by their text.
  auto widget_of = [&](const ControlTemplate& c) -> QWidget* {
    if (c.id != kStaticId) return dialog_->Control(c.id);
    const QString text = Tr(c.text);
    if (c.kind == ControlKind::kGroupBox) {
      for (QGroupBox* group : dialog_->findChildren<QGroupBox*>()) {
        if (group->title() == text) return group;
      }
    }
    for (QLabel* label : dialog_->findChildren<QLabel*>()) {
      if (label->text() == text) return label;
    }
    return nullptr;
  };
  QAccessibleInterface* dialog = QAccessible::queryAccessibleInterface(dialog_.get());
  ASSERT_NE(dialog, nullptr);
  int framed = 0;
  for (const ControlTemplate& c : Template102().controls) {
    if (c.kind == ControlKind::kGroupBox || (c.id == kStaticId && *c.text == '\0')) continue;
    QWidget* widget = widget_of(c);
    ASSERT_NE(widget, nullptr) << c.id << " " << c.text;
    QAccessibleInterface* control = QAccessible::queryAccessibleInterface(widget);
    ASSERT_NE(control, nullptr) << c.id << " " << c.text;
    const ControlTemplate* frame = FrameOf(c);
    if (frame == nullptr) {
      EXPECT_EQ(control->parent(), dialog) << c.id << " " << c.text;
      continue;
    }
    ++framed;
    QWidget* group = widget_of(*frame);
    ASSERT_NE(group, nullptr) << frame->text;
    QAccessibleInterface* group_node = QAccessible::queryAccessibleInterface(group);
    EXPECT_EQ(control->parent(), group_node) << c.id << " " << c.text << " in " << frame->text;
    EXPECT_GE(group_node->indexOfChild(control), 0) << c.id << " " << c.text;
    // Shown with its group; the erase button is the one control the dialog hides at start.
    EXPECT_EQ(widget->isVisible(), c.id != IDC_ERASE_FIRMWARE) << c.id << " " << c.text;
    // Where the template puts it on the dialog, whichever widget holds it.
    const BaseUnits units = dialog_->base_units();
    EXPECT_EQ(widget->mapTo(dialog_.get(), QPoint(0, 0)),
              QPoint(units.ToPixelsX(c.x), units.ToPixelsY(c.y)))
        << c.id << " " << c.text;
  }
  EXPECT_GT(framed, 0);  // the template has settings groups with controls in them
}

INSTANTIATE_TEST_SUITE_P(BothLanguages, AccessibilityTest,
                         ::testing::Values(Language::kChinese, Language::kEnglish),
                         [](const ::testing::TestParamInfo<Language>& info) {
                           return info.param == Language::kChinese ? "Chinese" : "English";
                         });

// The IP box on its own window, typed into key by key as the operator would.
class IpAddressKeysTest : public ::testing::Test {
 protected:
  void SetUp() override {
    box_.SetAddress({0, 0, 0, 0});
    box_.show();
    box_.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&box_));
  }
  // Empties the fields, or fills them with 10.20.30.40, and puts the focus into the first
  // one, its text selected as when the box is entered with Tab.
  void Start(bool filled) {
    if (filled) {
      box_.SetAddress({10, 20, 30, 40});
    } else {
      for (int i = 0; i < 4; ++i) box_.field(i)->clear();
    }
    box_.field(0)->setFocus(Qt::TabFocusReason);
    box_.field(0)->selectAll();
  }
  int FocusedField() const {
    for (int i = 0; i < 4; ++i) {
      if (QApplication::focusWidget() == box_.field(i)) return i;
    }
    return -1;
  }
  // Types `keys` into whichever field has the focus; '\b' is Backspace, '<' and '>' the arrow
  // keys.
  void Type(const char* keys) {
    for (const char* k = keys; *k != '\0'; ++k) {
      QWidget* target = QApplication::focusWidget();
      ASSERT_NE(target, nullptr);
      switch (*k) {
        case '\b':
          QTest::keyClick(target, Qt::Key_Backspace);
          break;
        case '<':
          QTest::keyClick(target, Qt::Key_Left);
          break;
        case '>':
          QTest::keyClick(target, Qt::Key_Right);
          break;
        default:
          QTest::keyClicks(target, QString(QLatin1Char(*k)));
      }
    }
  }

  IpAddressEdit box_;
};

TEST_F(IpAddressKeysTest, DotsDigitsAndBackspaceMoveBetweenOctets) {
  const struct {
    bool filled;  // typed over 10.20.30.40 rather than into empty fields
    const char* keys;
    const char* shown;  // the fields joined by dots, blanks left blank
    int focused;        // the field holding the cursor afterwards
    int cursor;         // the cursor's place in it
  } cases[] = {
      {false, "10.0.0.1", "10.0.0.1", 3, 1},
      {false, "192168.1.7", "192.168.1.7", 3, 1},   // a third digit moves on by itself
      {false, "192.168.1.7", "192.168.1.7", 3, 1},  // and the dot typed after it is swallowed
      {true, "192.168.1.7", "192.168.1.7", 3, 1},   // also where it selected the next octet
      {true, "1.2.3.4", "1.2.3.4", 3, 1},           // a dot selects the next octet
      {false, "1.2.3.4.", "1.2.3.4", 3, 1},         // the last octet takes no dot
      {false, "1.2.3.4.5", "1.2.3.45", 3, 2},
      {false, "1..", "1.", 1, 0},  // nor does an empty one
      {false, "12.3\b", "12.", 1, 0},
      {false, "12.3\b\b", "12.", 0, 2},  // Backspace at an octet's start: back to the end
      {false, "12.3\b\b4", "124.", 1, 0},
      {false, "12.3\b\b\b", "1.", 0, 1},  // and from there it deletes as usual
      {false, "1.2<<", "1.2", 0, 1},      // Left at an octet's start moves back as well
      {false, "1.2<<>", "1.2", 1, 0},     // Right at an octet's end moves on
  };
  for (const auto& c : cases) {
    Start(c.filled);
    Type(c.keys);
    QString shown = box_.text();
    while (shown.endsWith(QLatin1Char('.'))) shown.chop(1);
    QString expected = QString::fromLatin1(c.shown);
    while (expected.endsWith(QLatin1Char('.'))) expected.chop(1);
    EXPECT_EQ(shown, expected) << c.keys;
    EXPECT_EQ(FocusedField(), c.focused) << c.keys;
    if (FocusedField() == c.focused && c.focused >= 0) {
      EXPECT_EQ(box_.field(c.focused)->cursorPosition(), c.cursor) << c.keys;
    }
  }
}

}  // namespace
}  // namespace linkprobe::ui::testing

LINKPROBE_QT_TEST_MAIN()
