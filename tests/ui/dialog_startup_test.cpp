// The dialog as it opens: template 102's controls, texts, defaults, tab order and window
// behaviour, and the default page written to a fresh working directory.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <map>

#include "dialog/dialog_template.h"
#include "dialog/dialog_texts.h"
#include "qt_test_main.h"
#include "testkit/fleet.h"
#include "tests/net/net_test_util.h"
#include "transfer/page_file.h"
#include "ui/ip_address_edit.h"

namespace linkprobe::ui::testing {
namespace {

// Opens the configuration dialog in an empty temporary directory and checks what an operator finds
// there: controls, defaults, styles, focus order, keyboard handling and start-up messages. The
// first fixture changes into the directory before it builds the dialog, because the default page
// is written to the current directory. Expected positions and tab order are computed from the
// template table, while default values are spelled out as literals. The endpoint tests use a
// second fixture that only prepares the directory, so that each can build its dialog with a port
// or an interface chosen to fail.
class DialogStartupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(work_dir_.isValid());
    previous_dir_ = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(work_dir_.path()));
    // The discard port: nothing answers, nothing leaves loopback.
    dialog_ = std::make_unique<RecordingDlg>(support::LoopbackEndpoint(9));
    dialog_->show();
  }
  void TearDown() override {
    // The dialog is destroyed while its directory is still current. Restoring the old path
    // afterwards means that work_dir_ is no longer the current directory when its destructor
    // removes it.
    dialog_.reset();
    QDir::setCurrent(previous_dir_);
  }
  template <typename T>
  T* Ctl(int id) {
    // The cast checks the type as well as the presence of the control. A mismatch is a non-fatal
    // failure that prints the id, and the null pointer still goes back to the caller.
    T* widget = qobject_cast<T*>(dialog_->Control(id));
    EXPECT_NE(widget, nullptr) << "control " << id;
    return widget;
  }

  QTemporaryDir work_dir_;
  QString previous_dir_;
  std::unique_ptr<RecordingDlg> dialog_;
};

TEST_F(DialogStartupTest, EveryControlOfTheTemplateIsThereWithItsText) {
  const DialogTemplate& tmpl = Template102();
  ASSERT_EQ(tmpl.controls.size(), 36u);
  EXPECT_EQ(dialog_->windowTitle(), QStringLiteral("orvante_linkprobe"));
  QStringList label_texts;
  // The template's labels sit on the dialog or in its group boxes; the IP boxes' dots do not.
  for (QLabel* label : dialog_->findChildren<QLabel*>()) {
    // Composite widgets such as the IP boxes contain labels of their own, so only the direct
    // parent decides whether a label belongs to the template.
    QWidget* holder = label->parentWidget();
    if (holder != dialog_.get() && qobject_cast<QGroupBox*>(holder) == nullptr) continue;
    label_texts << label->text();
  }
  QStringList group_texts;
  for (QGroupBox* box : dialog_->findChildren<QGroupBox*>()) group_texts << box->title();
  for (const ControlTemplate& c : tmpl.controls) {
    const QString text = QString::fromUtf8(c.text);
    // Static controls share one id and cannot be looked up by it, so they are matched by text:
    // group boxes against the titles, the others against the labels.
    if (c.id == kStaticId) {
      EXPECT_TRUE(c.kind == ControlKind::kGroupBox ? group_texts.contains(text)
                                                   : label_texts.contains(text))
          << c.text;
      continue;
    }
    QWidget* widget = dialog_->findChild<QWidget*>(QStringLiteral("ctl_%1").arg(c.id));
    ASSERT_NE(widget, nullptr) << c.id;
    EXPECT_EQ(widget->property("controlId").toInt(), c.id);
    // Placed where the template puts it, relative to the dialog's size.
    const QPoint at = widget->mapTo(dialog_.get(), QPoint(0, 0));
    // Positions are compared as fractions because the template is in dialog units and the widget
    // in pixels. The tolerance of 0.01 absorbs rounding: on a dialog 400 pixels wide it allows 4
    // pixels. mapTo matters for a control inside a group box, whose own position is relative to
    // that box.
    EXPECT_NEAR(double(at.x()) / dialog_->width(), double(c.x) / tmpl.width, 0.01) << c.id;
    EXPECT_NEAR(double(at.y()) / dialog_->height(), double(c.y) / tmpl.height, 0.01) << c.id;
    if (c.kind == ControlKind::kPushButton) {
      EXPECT_EQ(qobject_cast<QPushButton*>(widget)->text(), text) << c.id;
    }
  }
  // The loop above only proves that each template text is present. These counts also catch a
  // surplus label or group box.
  EXPECT_EQ(label_texts.size(), 11);
  EXPECT_EQ(group_texts.size(), 2);
}

TEST_F(DialogStartupTest, DefaultsAfterInitialisation) {
  EXPECT_EQ(Ctl<IpAddressEdit>(IDC_DEVICE_IP)->Address(), (Octets{192, 168, 1, 10}));
  EXPECT_EQ(Ctl<QLineEdit>(IDC_SERVICE_PORT)->text(), QStringLiteral("80"));
  EXPECT_EQ(Ctl<IpAddressEdit>(IDC_SUBNET_MASK)->Address(), (Octets{255, 255, 255, 0}));
  EXPECT_EQ(Ctl<IpAddressEdit>(IDC_GATEWAY)->Address(), (Octets{192, 168, 1, 1}));
  EXPECT_EQ(Ctl<IpAddressEdit>(IDC_TARGET_IP)->Address(), (Octets{192, 168, 1, 5}));
  EXPECT_EQ(Ctl<QLineEdit>(IDC_TARGET_PORT)->text(), QStringLiteral("1001"));
  EXPECT_EQ(Ctl<QLineEdit>(IDC_ALIAS)->text(), QStringLiteral("ORVANTE-RELAY"));
  EXPECT_EQ(Ctl<QLineEdit>(IDC_URI)->text(), QStringLiteral("/api/ReadIdCard"));
  EXPECT_EQ(Ctl<QLineEdit>(IDC_FILE_PATH)->text(), QStringLiteral("index.html"));
  auto* combo = Ctl<QComboBox>(IDC_WORK_MODE);
  ASSERT_EQ(combo->count(), 4);
  EXPECT_EQ(combo->itemText(0), QStringLiteral("TCP 服务端"));
  EXPECT_EQ(combo->itemText(1), QStringLiteral("TCP 客户端"));
  EXPECT_EQ(combo->itemText(2), QStringLiteral("HTTP 服务端"));
  EXPECT_EQ(combo->itemText(3), QStringLiteral("HTTP 客户端"));
  // Row 1 is the TCP client. The record checked below carries the same number, so the order of the
  // four names matters beyond the display.
  EXPECT_EQ(combo->currentIndex(), 1);
  EXPECT_TRUE(combo->isEditable());
  for (int id : {IDC_PASSWORD, IDC_NEW_PASSWORD, IDC_NEW_PASSWORD_AGAIN, IDC_RESULT}) {
    EXPECT_TRUE(Ctl<QLineEdit>(id)->text().isEmpty()) << id;
  }
  // What the record would get from these defaults.
  DeviceConfig record{};
  EXPECT_EQ(dialog_->controller().CollectConfig(record), 0);
  EXPECT_EQ(record.work_mode, 1);
  // Ports are stored low byte first: 1001 is 0x03E9, so target_port holds E9 03. LoadLe16 gives
  // the same value whatever the byte order of the host.
  EXPECT_EQ(LoadLe16(record.service_port), 80);
  EXPECT_EQ(LoadLe16(record.target_port), 1001);
}

TEST_F(DialogStartupTest, StylesOfTheBoxesAndTheList) {
  for (int id : {IDC_PASSWORD, IDC_NEW_PASSWORD, IDC_NEW_PASSWORD_AGAIN}) {
    EXPECT_EQ(Ctl<QLineEdit>(id)->echoMode(), QLineEdit::Password) << id;
  }
  EXPECT_TRUE(Ctl<QLineEdit>(IDC_RESULT)->isReadOnly());
  EXPECT_TRUE(Ctl<QLineEdit>(IDC_FILE_PATH)->isReadOnly());
  EXPECT_FALSE(Ctl<QLineEdit>(IDC_ALIAS)->isReadOnly());
  // isHidden tells whether the button itself was hidden, whereas isVisible would also depend on
  // its parents being shown.
  EXPECT_TRUE(Ctl<QPushButton>(IDC_ERASE_FIRMWARE)->isHidden());
  EXPECT_TRUE(Ctl<QPushButton>(IDC_REFRESH)->isDefault());

  auto* list = Ctl<QTreeWidget>(IDC_DEVICE_LIST);
  ASSERT_EQ(list->columnCount(), 3);
  EXPECT_EQ(list->headerItem()->text(0), QStringLiteral("别名"));
  EXPECT_EQ(list->headerItem()->text(1), QStringLiteral("IP"));
  EXPECT_EQ(list->headerItem()->text(2), QStringLiteral("MAC"));
  EXPECT_EQ(list->columnWidth(0), 200);
  EXPECT_EQ(list->columnWidth(1), 100);
  EXPECT_EQ(list->columnWidth(2), 120);
  EXPECT_EQ(list->selectionMode(), QAbstractItemView::ExtendedSelection);
  EXPECT_EQ(list->selectionBehavior(), QAbstractItemView::SelectRows);
  EXPECT_TRUE(list->header()->sectionsMovable());

  const Qt::WindowFlags flags = dialog_->windowFlags();
  EXPECT_FALSE(flags & Qt::WindowCloseButtonHint);
  EXPECT_FALSE(flags & Qt::WindowMinimizeButtonHint);
  EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
  // The window icon is the SVG's rendering: a rounded tile, clear in the corner, opaque inside.
  for (int size : {16, 24, 32, 48, 256}) {
    EXPECT_TRUE(QFile::exists(QStringLiteral(":/icons/linkprobe-%1.png").arg(size))) << size;
  }
  const QImage icon = dialog_->windowIcon().pixmap(QSize(256, 256)).toImage();
  // A QIcon may return a pixmap smaller than requested, so the size is asserted before pixel (128,
  // 30) is read.
  ASSERT_EQ(icon.size(), QSize(256, 256));
  EXPECT_EQ(qAlpha(icon.pixel(0, 0)), 0);
  EXPECT_EQ(qAlpha(icon.pixel(128, 30)), 255);
}

TEST_F(DialogStartupTest, TabOrderIsTemplateOrder) {
  QList<int> expected;
  for (const ControlTemplate& c : Template102().controls) {
    // Hidden controls remain in Qt's focus chain, so they are expected here. The keyboard test
    // below leaves them out, since Tab skips them.
    if (c.id != kStaticId) expected << c.id;
  }
  QList<int> chain;
  QWidget* first = dialog_->Control(IDC_REFRESH);
  QWidget* w = first;
  do {
    // Inner widgets without a controlId are passed over, so a control made of several widgets is
    // listed by its own id.
    if (w->property("controlId").isValid() && (w->focusPolicy() & Qt::TabFocus)) {
      chain << w->property("controlId").toInt();
    }
    w = w->nextInFocusChain();
  } while (w != first && chain.size() <= expected.size());
  // The chain is circular, so the walk normally ends back at the refresh button. The size limit
  // stops it one entry past the expected length, which is already enough to make this comparison
  // fail.
  EXPECT_EQ(chain, expected);
  // The first tab stop holds the focus once the dialog is up.
  EXPECT_TRUE(WaitFor([&] { return dialog_->focusWidget() == first; }, 1000));
}

// The control that holds the focus widget (an IP box for one of its octet fields).
int FocusedControl(QWidget* dialog) {
  // An octet field carries no id that a test could compare, so the search climbs through the
  // parents until one has a controlId. Focus in a field of the gateway box thus yields
  // IDC_GATEWAY.
  for (QWidget* w = dialog->focusWidget(); w != nullptr && w != dialog; w = w->parentWidget()) {
    if (w->property("controlId").isValid()) return w->property("controlId").toInt();
  }
  // Reached when nothing has focus or when the climb arrives at the dialog without finding an id.
  return 0;
}

TEST_F(DialogStartupTest, TabAndShiftTabVisitEveryVisibleTabStopInTemplateOrder) {
  QList<int> expected;
  for (const ControlTemplate& c : Template102().controls) {
    if (c.id != kStaticId && !dialog_->Control(c.id)->isHidden()) expected << c.id;
  }
  // Key presses move the focus reliably only in an active window, so the test waits for activation
  // and then for the initial focus before it records anything.
  dialog_->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(dialog_.get()));
  ASSERT_TRUE(WaitFor([&] { return FocusedControl(dialog_.get()) == IDC_REFRESH; }, 1000));
  QList<int> forward{FocusedControl(dialog_.get())};
  // The starting control is already in the list, so n stops need n - 1 presses and the last press
  // lands on the last stop. The focus widget is read again each time because the previous press
  // moved it.
  for (qsizetype i = 1; i < expected.size(); ++i) {
    QTest::keyClick(dialog_->focusWidget(), Qt::Key_Tab);
    forward << FocusedControl(dialog_.get());
  }
  EXPECT_EQ(forward, expected);
  QList<int> backward{FocusedControl(dialog_.get())};
  for (qsizetype i = 1; i < expected.size(); ++i) {
    QTest::keyClick(dialog_->focusWidget(), Qt::Key_Tab, Qt::ShiftModifier);
    // The way back starts at the last stop. Prepending each visit turns the reversed walk into
    // template order, so both directions compare with the same list.
    backward.prepend(FocusedControl(dialog_.get()));
  }
  EXPECT_EQ(backward, expected);
}

TEST_F(DialogStartupTest, TabFromInsideAnIpBoxLeavesTheBox) {
  dialog_->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(dialog_.get()));
  auto* gateway = Ctl<IpAddressEdit>(IDC_GATEWAY);
  // Every octet field is tried, because a Tab that merely moved to the next field would still end
  // outside the box from the last one, and Shift+Tab from the first.
  for (int field = 0; field < 4; ++field) {
    gateway->field(field)->setFocus(Qt::MouseFocusReason);
    ASSERT_EQ(dialog_->focusWidget(), gateway->field(field));
    QTest::keyClick(gateway->field(field), Qt::Key_Tab);
    EXPECT_EQ(FocusedControl(dialog_.get()), IDC_WORK_MODE) << field;
    // The Tab press has moved the focus to the work mode box, so the field takes it again before
    // the opposite direction is tried.
    gateway->field(field)->setFocus(Qt::MouseFocusReason);
    QTest::keyClick(gateway->field(field), Qt::Key_Tab, Qt::ShiftModifier);
    EXPECT_EQ(FocusedControl(dialog_.get()), IDC_SUBNET_MASK) << field;
  }
}

TEST_F(DialogStartupTest, AnOctetTypedAbove255Becomes255) {
  // Values above 255 are capped, and characters that are not digits are dropped while the rest is
  // kept: "4x2" leaves 42 and "-7" leaves 7. The values 255 and 0 are the limits that must pass
  // unchanged.
  const struct {
    const char* typed;
    const char* shown;
  } cases[] = {{"256", "255"}, {"999", "255"}, {"300", "255"}, {"255", "255"},
               {"0", "0"},     {"42", "42"},   {"4x2", "42"},  {"-7", "7"}};
  auto* ip = Ctl<IpAddressEdit>(IDC_DEVICE_IP);
  for (const auto& c : cases) {
    // Without clearing, the new digits would join the default 192 or the result of the previous
    // case.
    ip->field(0)->clear();
    QTest::keyClicks(ip->field(0), QString::fromLatin1(c.typed));
    // The text is read straight after the last key, with no Enter or change of focus between, so
    // the correction has to happen during typing.
    EXPECT_EQ(ip->field(0)->text().toStdString(), c.shown) << c.typed;
    DeviceConfig record{};
    dialog_->controller().CollectConfig(record);
    EXPECT_EQ(std::to_string(record.device_ip[0]), c.shown) << c.typed;
  }
}

TEST_F(DialogStartupTest, WritesTheDefaultPageIntoAFreshDirectory) {
  // Nothing in this test writes the page. It must already exist once SetUp has built and shown the
  // dialog.
  QFile page(QDir(work_dir_.path()).filePath(QStringLiteral("index.html")));
  ASSERT_TRUE(page.open(QIODevice::ReadOnly));
  const QByteArray bytes = page.readAll();
  EXPECT_EQ(bytes.size(), 1731);
  EXPECT_EQ(bytes.toStdString(), std::string(transfer::DefaultPage()));
  // The size held by the dialog must agree with the file on disk, byte for byte the same 1731.
  EXPECT_EQ(dialog_->file_size(), 1731);
}

TEST_F(DialogStartupTest, OkDoesNothingAndEnterDoesNotClose) {
  // accept() is what an OK button or QDialog's own handling would call, so it is tried directly
  // before the key presses.
  dialog_->accept();
  EXPECT_TRUE(dialog_->isVisible());
  QTest::keyClick(Ctl<QLineEdit>(IDC_ALIAS), Qt::Key_Return);
  QTest::keyClick(Ctl<QComboBox>(IDC_WORK_MODE), Qt::Key_Enter);
  // Enter is sent to an inner octet field, since that is the widget that receives keys when an IP
  // box is in use.
  QTest::keyClick(Ctl<IpAddressEdit>(IDC_GATEWAY)->field(2), Qt::Key_Return);
  EXPECT_TRUE(dialog_->isVisible());
  EXPECT_EQ(Ctl<QComboBox>(IDC_WORK_MODE)->count(), 4);  // Enter added no item
}

// Enter on a push button presses that button, as the platform's dialogs do; elsewhere it
// presses the default button (刷新), which asks nothing.
TEST_F(DialogStartupTest, EnterPressesTheFocusedPushButton) {
  const struct {
    int id;
    QStringList messages;  // what the press said, with no device selected
  } cases[] = {
      {IDC_WRITE_CONFIG, {QString::fromUtf8(kSelectDeviceText)}},
      {IDC_RESTART, {QString::fromUtf8(kSelectDeviceText)}},
      {IDC_REFRESH, {}},
      {IDC_ALIAS, {}},  // an edit box: the default button
  };
  for (const auto& c : cases) {
    // Each case starts from an empty record, so a message left by the previous button cannot count
    // for this one.
    dialog_->messages.clear();
    QTest::keyClick(dialog_->Control(c.id), Qt::Key_Return);
    // The whole list is compared, so the message must appear exactly once, and the refresh button
    // and the edit box must produce none.
    EXPECT_EQ(dialog_->messages, c.messages) << "control " << c.id;
    EXPECT_TRUE(dialog_->isVisible());
  }
}

TEST_F(DialogStartupTest, AnIpFieldLeftBlankReadsZero) {
  auto* ip = Ctl<IpAddressEdit>(IDC_GATEWAY);
  ip->field(3)->clear();
  EXPECT_EQ(ip->Address(), (Octets{192, 168, 1, 0}));
  DeviceConfig record{};
  dialog_->controller().CollectConfig(record);
  EXPECT_EQ(record.gateway[3], 0);
}

TEST_F(DialogStartupTest, CloseRequestEndsTheReceiverThread) {
  // Checked first, so that the ended state at the bottom is known to come from close() and not
  // from a receiver that never started.
  EXPECT_TRUE(dialog_->receiver_running());
  EXPECT_TRUE(dialog_->close());
  EXPECT_FALSE(dialog_->isVisible());
  EXPECT_EQ(dialog_->core().endpoint().socket_handle(), net::SOCKET_ENDED);
}

// A dialog whose endpoint cannot be opened still opens, and says why.
class DialogEndpointTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(work_dir_.isValid());
    previous_dir_ = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(work_dir_.path()));
  }
  void TearDown() override { QDir::setCurrent(previous_dir_); }

  QTemporaryDir work_dir_;
  QString previous_dir_;
};

TEST_F(DialogEndpointTest, APortTakenByAnotherSocketIsReported) {
  // Another program's socket: exclusive (no address reuse) on a free loopback port.
  const int other = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(other, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port in the zeroed address is 0, which asks the kernel for any free port. getsockname then
  // reports which one it chose.
  ASSERT_EQ(::bind(other, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  socklen_t length = sizeof address;
  ASSERT_EQ(::getsockname(other, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const uint16_t taken = ntohs(address.sin_port);

  net::EndpointConfig config = support::LoopbackEndpoint(9);
  config.local_port = taken;
  RecordingDlg dialog(config);
  dialog.show();
  // A single message is expected, with the port number put in place of %1.
  EXPECT_EQ(dialog.messages, QStringList{QString::fromUtf8(kPortUnavailableText).arg(taken)});
  // If the text had no %1, arg() would leave it unchanged and the comparison above would still
  // pass. This line requires the number itself to appear.
  EXPECT_TRUE(dialog.messages.value(0).contains(QString::number(taken)));
  EXPECT_TRUE(dialog.isVisible());
  ::close(other);
}

TEST_F(DialogEndpointTest, AnInterfaceThatCannotBeUsedIsReported) {
  net::EndpointConfig config = support::LoopbackEndpoint(9);
  // The name is meant to match no interface on the machine running the test, and it must come back
  // inside the message.
  config.interface = "lp-none0";
  RecordingDlg dialog(config);
  dialog.show();
  EXPECT_EQ(
      dialog.messages,
      QStringList{QString::fromUtf8(kInterfaceUnavailableText).arg(QStringLiteral("lp-none0"))});
}

// A start-up message box keeps the window thread in a loop of its own while the receiver
// thread runs (the interface could not be bound, the socket could). A device that answers
// meanwhile must get its row in the list as in the table, or list indexes would name other
// devices' table rows.
class AnswerDuringMessageDlg final : public ConfigDlg {
 public:
  using ConfigDlg::ConfigDlg;
  // Stands in for the modal box by sending an answer and waiting for it before returning. It can
  // only run after construction, because a virtual call from the ConfigDlg constructor would not
  // reach this override.
  void ShowMessage(const QString& text) override {
    messages << text;
    // A device's discovery answer, sent to the dialog's port while the box is "open".
    const int device = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    // A fatal assertion here leaves only this function. The flag answered then stays false, which
    // stops the test in its own body.
    ASSERT_GE(device, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port is asked of the dialog, so its socket must already be bound when the message is
    // shown.
    to.sin_port = htons(local_port());
    const net::testing::Packet reply = net::testing::MakeDiscoveryReply(
        net::testing::kMacA, net::testing::kUnitA, {10, 0, 0, 7}, "dev");
    EXPECT_EQ(::sendto(device, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&to),
                       sizeof to),
              static_cast<ssize_t>(reply.size()));
    ::close(device);
    // Returning only once the table holds the device ensures that the answer falls within the
    // message. A timeout leaves answered false.
    answered = WaitFor([this] { return core().table().device_count() == 1; });
  }
  QStringList messages;
  bool answered = false;
};

TEST_F(DialogEndpointTest, AnAnswerDuringAStartUpMessageIsListedInItsTableRow) {
  net::EndpointConfig config = support::LoopbackEndpoint(9);
  config.interface = "lp-none0";
  AnswerDuringMessageDlg dialog(config);
  dialog.show();
  ASSERT_EQ(dialog.messages.size(), 1);
  ASSERT_TRUE(dialog.answered) << "the answer did not reach the table";
  auto* list = qobject_cast<QTreeWidget*>(dialog.Control(IDC_DEVICE_LIST));
  // One row too few or too many in the list would shift every later index against the table, so
  // the counts are compared before the contents.
  ASSERT_EQ(list->topLevelItemCount(), dialog.core().table().device_count());
  EXPECT_EQ(list->topLevelItem(0)->text(net::COLUMN_IP).toStdString(),
            dialog.core().table().row(0).ip_text);
  EXPECT_EQ(list->topLevelItem(0)->text(net::COLUMN_IP), QStringLiteral("10.0.0.7"));
}

TEST_F(DialogEndpointTest, AFreePortOpensWithoutAMessage) {
  RecordingDlg dialog(support::LoopbackEndpoint(9));
  dialog.show();
  EXPECT_TRUE(dialog.messages.isEmpty());
  // A nonzero local port shows that the socket was really bound, not merely that no message
  // appeared.
  EXPECT_NE(dialog.local_port(), 0);
}

}  // namespace
}  // namespace linkprobe::ui::testing

LINKPROBE_QT_TEST_MAIN()
