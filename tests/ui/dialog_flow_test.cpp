// The operator's commands through the real dialog against simulated bridges on loopback.
#include <QAccessible>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "dialog/dialog_texts.h"
#include "protocol/address_text.h"
#include "protocol/codepage.h"
#include "qt_test_main.h"
#include "sim/simulator.h"
#include "transfer/page_file.h"
#include "ui/accessible_events.h"
#include "ui/ip_address_edit.h"

namespace linkprobe::ui::testing {
namespace {

// The first three are compared with the text of the result box, the last with the message boxes
// the dialog records.
const QString kOk = QString::fromUtf8(kTextOk);
const QString kRefused = QString::fromUtf8(kTextRefused);
const QString kPasswordChanged = QString::fromUtf8(kTextPasswordChanged);
const QString kSelectFirst = QString::fromUtf8(kSelectDeviceText);

// What sets one simulated bridge apart from the others. The UTF-8 texts pass through ToDeviceBytes
// before a bridge gets them, so a test that checks a stored text has to convert its own the same
// way.
struct BridgeSpec {
  MacAddress mac;
  const char* alias;  // UTF-8
  uint8_t ip_last;
  const char* password;  // UTF-8
};

// The index here is the bridge number used by the tests and by the simulator's State. Bridge 0 has
// the empty password, so tests that leave the password box alone address it; the other two need
// their password typed first.
const BridgeSpec kBridges[] = {
    {{0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x01}, "前台读卡器", 21, ""},
    {{0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x02}, "WAREHOUSE", 22, "pass-b"},
    {{0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x03}, "LAB", 23, "密码三"},
};

// Builds the simulator's set-up from kBridges, in the same order, so that indices agree on both
// sides. Port 0 lets the system pick a free port, which keeps parallel runs from colliding; the
// real number is known only after Start.
sim::SimulatorConfig FleetConfig(int reply_delay_ms) {
  sim::SimulatorConfig config;
  config.bind_address = "127.0.0.1";
  config.port = 0;
  config.reply_mode = sim::ReplyMode::kSender;
  config.reboot_silence_ms = 0;
  config.faults.delay_ms = reply_delay_ms;
  uint8_t unit = 1;
  for (const BridgeSpec& spec : kBridges) {
    sim::BridgeSetup b = sim::DefaultBridge();
    b.mac = spec.mac;
    // The counter makes the last byte 1, 2 and 3, so no two bridges share a unit id.
    b.unit_id = {0x4C, 0x50, 0, 0, 0, unit++};
    b.password = ToDeviceBytes(spec.password);
    sim::SetConfigAlias(b.config, ToDeviceBytes(spec.alias));
    // Only the last byte is replaced; the first three stay those of the default bridge, so 21
    // gives 192.168.1.21.
    b.config.device_ip[3] = spec.ip_last;
    config.bridges.push_back(b);
  }
  return config;
}

// Gives each test its own simulator, dialog and working directory, so a password or configuration
// changed in one test is not seen by the next. Tests act on the controls as an operator would,
// then compare the dialog's texts with the state the simulator holds.
class DialogFlowTest : public ::testing::Test {
 protected:
  // The simulator has to run before the dialog is built, because the dialog's endpoint needs its
  // port. A failed ASSERT only leaves this function, but as SetUp does nothing else, the framework
  // then skips the test body and goes on to TearDown.
  void StartFleet(int reply_delay_ms) {
    ASSERT_TRUE(work_dir_.isValid());
    previous_dir_ = QDir::currentPath();
    // The current directory belongs to the whole process. It is moved to the temporary folder so
    // that relative file names resolve there, and TearDown moves it back.
    ASSERT_TRUE(QDir::setCurrent(work_dir_.path()));
    sim_ = std::make_unique<sim::Simulator>(FleetConfig(reply_delay_ms));
    ASSERT_TRUE(sim_->Start()) << sim_->error();
    net::EndpointConfig config;
    config.bind_address = "127.0.0.1";
    config.local_port = 0;
    config.destination = "127.0.0.1";
    config.device_port = sim_->port();
    dialog_ = std::make_unique<RecordingDlg>(config);
    dialog_->show();
    list_ = qobject_cast<QTreeWidget*>(dialog_->Control(IDC_DEVICE_LIST));
    result_ = qobject_cast<QLineEdit*>(dialog_->Control(IDC_RESULT));
    // The rows arrive as answers are dispatched. Tests rely on all three being there: RowOf gives
    // -1 for a bridge not yet listed, and Select would then have no item to mark.
    ASSERT_TRUE(WaitFor([&] { return list_->topLevelItemCount() == 3; }))
        << "listed: " << list_->topLevelItemCount();
  }
  void SetUp() override { StartFleet(0); }
  // The dialog goes first, so it no longer uses the simulator when that stops. The checks cover a
  // StartFleet that gave up early, with no simulator or no remembered directory. The directory is
  // restored before the fixture's destructor removes the temporary folder.
  void TearDown() override {
    dialog_.reset();
    if (sim_) sim_->Stop();
    if (!previous_dir_.isEmpty()) QDir::setCurrent(previous_dir_);
  }

  QLineEdit* Edit(int id) { return qobject_cast<QLineEdit*>(dialog_->Control(id)); }
  IpAddressEdit* Ip(int id) { return qobject_cast<IpAddressEdit*>(dialog_->Control(id)); }
  // The click runs the dialog's handler before it returns, so messages and a cleared result box
  // can be checked on the next line. Answers from a bridge still need WaitFor, which lets events
  // be dispatched.
  void Click(int id) { qobject_cast<QPushButton*>(dialog_->Control(id))->click(); }

  // The list row that shows bridge `index` (rows follow the order of the first answers).
  int RowOf(int index) {
    // The MAC is the key because it is fixed for each bridge, while the row depends on which
    // answer came first.
    const QString mac = QString::fromStdString(FormatMac(kBridges[index].mac));
    for (int row = 0; row < list_->topLevelItemCount(); ++row) {
      if (list_->topLevelItem(row)->text(net::COLUMN_MAC) == mac) return row;
    }
    return -1;
  }
  // Replaces the selection with the rows of these bridges, given by number and not by row. The
  // order of the arguments does not matter, and each bridge must be listed.
  void Select(std::initializer_list<int> bridges) {
    list_->clearSelection();
    for (int b : bridges) list_->topLevelItem(RowOf(b))->setSelected(true);
  }
  void DoubleClickRow(int bridge) {
    Select({bridge});
    QTreeWidgetItem* item = list_->topLevelItem(RowOf(bridge));
    // An item view takes its mouse events on the viewport, and visualItemRect gives viewport
    // coordinates, so the two fit together without conversion.
    QTest::mouseDClick(list_->viewport(), Qt::LeftButton, {}, list_->visualItemRect(item).center());
  }
  // Returns at once if the box already shows the text. Two equal answers in a row are told apart
  // only because a command empties the box when it is clicked.
  bool WaitResult(const QString& text, int timeout_ms = 3000) {
    return WaitFor([&] { return result_->text() == text; }, timeout_ms);
  }
  int FirstSelected() const {
    for (int row = 0; row < list_->topLevelItemCount(); ++row) {
      if (list_->topLevelItem(row)->isSelected()) return row;
    }
    return -1;
  }
  // Returns a copy taken at the moment of the call, so a state saved before a command can be
  // compared with one fetched after it.
  sim::BridgeState State(int bridge) { return sim_->State(static_cast<std::size_t>(bridge)); }

  QTemporaryDir work_dir_;
  QString previous_dir_;
  std::unique_ptr<sim::Simulator> sim_;
  std::unique_ptr<RecordingDlg> dialog_;
  // Both pointers are borrowed from the dialog and are invalid once TearDown has reset it.
  QTreeWidget* list_ = nullptr;
  QLineEdit* result_ = nullptr;
};

TEST_F(DialogFlowTest, ListsEveryBridgeWithAliasIpAndMac) {
  for (int b = 0; b < 3; ++b) {
    const int row = RowOf(b);
    ASSERT_GE(row, 0) << b;
    QTreeWidgetItem* item = list_->topLevelItem(row);
    EXPECT_EQ(item->text(net::COLUMN_ALIAS), QString::fromUtf8(kBridges[b].alias));
    EXPECT_EQ(item->text(net::COLUMN_IP), QStringLiteral("192.168.1.%1").arg(kBridges[b].ip_last));
  }
  EXPECT_TRUE(dialog_->messages.isEmpty());
}

TEST_F(DialogFlowTest, DoubleClickReadsTheConfigurationIntoTheControls) {
  // The password has to be in its box before the double click, which sends the request with what
  // the box holds then.
  Edit(IDC_PASSWORD)->setText(QStringLiteral("pass-b"));
  DoubleClickRow(1);
  ASSERT_TRUE(WaitResult(kOk)) << result_->text().toStdString();
  EXPECT_EQ(Edit(IDC_ALIAS)->text(), QStringLiteral("WAREHOUSE"));
  EXPECT_EQ(Ip(IDC_DEVICE_IP)->Address(), (Octets{192, 168, 1, 22}));
  auto* combo = qobject_cast<QComboBox*>(dialog_->Control(IDC_WORK_MODE));
  EXPECT_EQ(combo->currentIndex(), WORK_MODE_HTTP_SERVER);  // the bridge's, not the default
  EXPECT_TRUE(dialog_->messages.isEmpty());
}

// The accessibility events the dialog raised, recorded in place of the platform's bridge.
std::vector<std::pair<QObject*, QAccessible::Event>> g_accessible_events;

// Keeps the object only as an address to compare, along with the type; nothing reads through the
// pointer later. The list is global because a free function has no fixture to write to.
void RecordAccessibleEvent(QAccessibleEvent* event) {
  g_accessible_events.emplace_back(event->object(), event->type());
}

#if QT_VERSION >= QT_VERSION_CHECK(6, 8, 0)
// Qt has the Announcement event from 6.8 on; with an older Qt the answer is expected as an Alert.
constexpr QAccessible::Event kReadOut = QAccessible::Announcement;
#else
constexpr QAccessible::Event kReadOut = QAccessible::Alert;
#endif

TEST_F(DialogFlowTest, TheAnswerIsReadOutFromTheResultBoxWithoutTakingTheFocus) {
  g_accessible_events.clear();
  const AccessibleEventSink before = SetAccessibleEventSink(&RecordAccessibleEvent);
  Edit(IDC_PASSWORD)->setText(QStringLiteral("pass-b"));
  DoubleClickRow(1);
  // The outcome is stored instead of asserted here: a failing ASSERT would leave the test with the
  // recorder still installed, and later tests would go on filling the list.
  const bool answered = WaitResult(kOk);
  SetAccessibleEventSink(before);
  ASSERT_TRUE(answered) << result_->text().toStdString();
  // Counts only this type of event on this very control, so events raised by other controls or by
  // text changes do not matter. Exactly one means the answer is neither missed nor repeated.
  const auto read_out = std::count(g_accessible_events.begin(), g_accessible_events.end(),
                                   std::make_pair(static_cast<QObject*>(result_), kReadOut));
  EXPECT_EQ(read_out, 1);
  EXPECT_NE(QApplication::focusWidget(), result_);
}

TEST_F(DialogFlowTest, AReadReplyForARowNoLongerSelectedLeavesTheControls) {
  DoubleClickRow(0);
  // Another row is selected before the reply is dispatched on this thread.
  Select({1});
  ASSERT_TRUE(WaitResult(kOk));
  // The read succeeds, yet the controls keep the values they had at the start. Had the reply been
  // applied, they would show bridge 0's alias and 192.168.1.21.
  EXPECT_EQ(Edit(IDC_ALIAS)->text(), QStringLiteral("ORVANTE-RELAY"));
  EXPECT_EQ(Ip(IDC_DEVICE_IP)->Address(), (Octets{192, 168, 1, 10}));
}

TEST_F(DialogFlowTest, WriteConfigurationLandsTheExactRecord) {
  Edit(IDC_ALIAS)->setText(QStringLiteral("会议室读卡器"));
  Ip(IDC_DEVICE_IP)->SetAddress({10, 0, 0, 7});
  Edit(IDC_SERVICE_PORT)->setText(QStringLiteral("8080"));
  Ip(IDC_SUBNET_MASK)->SetAddress({255, 0, 0, 0});
  Ip(IDC_GATEWAY)->SetAddress({10, 0, 0, 1});
  qobject_cast<QComboBox*>(dialog_->Control(IDC_WORK_MODE))->setCurrentIndex(3);
  Ip(IDC_TARGET_IP)->SetAddress({10, 0, 0, 200});
  Edit(IDC_TARGET_PORT)->setText(QStringLiteral("4464"));
  Select({2, 0});  // several rows: the lowest row index is addressed
  // Rows follow the order of the answers, so which of the two bridges lies higher is known only at
  // run time. With the numbers 0 and 2, subtracting from 2 yields the other one: 2 - 2 = 0 and 2 -
  // 0 = 2.
  const int addressed = RowOf(2) < RowOf(0) ? 2 : 0;
  const int other = 2 - addressed;
  const DeviceConfig before_other = State(other).config;
  // The password must be that of the bridge actually addressed, since the two differ.
  Edit(IDC_PASSWORD)->setText(QString::fromUtf8(kBridges[addressed].password));
  Click(IDC_WRITE_CONFIG);
  ASSERT_TRUE(WaitResult(kOk)) << result_->text().toStdString();

  ConfigFields expected;
  expected.alias = ToDeviceBytes("会议室读卡器");
  expected.device_ip = {10, 0, 0, 7};
  expected.service_port = "8080";
  expected.subnet_mask = {255, 0, 0, 0};
  expected.gateway = {10, 0, 0, 1};
  expected.work_mode = 3;
  expected.target_ip = {10, 0, 0, 200};
  expected.target_port = "4464";
  const DeviceConfig want = CollectConfigRecord(expected);
  const DeviceConfig got = State(addressed).config;
  // Compares the whole record byte by byte, so a stray byte behind a short alias fails the test as
  // well as a wrong field.
  EXPECT_EQ(std::memcmp(&got, &want, sizeof want), 0);
  // The second selected bridge must be untouched: one command goes to one bridge, however many
  // rows are selected.
  const DeviceConfig after_other = State(other).config;
  EXPECT_EQ(std::memcmp(&after_other, &before_other, sizeof before_other), 0);
}

TEST_F(DialogFlowTest, WriteUriAndRestart) {
  Edit(IDC_URI)->setText(QStringLiteral("/api/Other"));
  Select({0});
  Click(IDC_WRITE_URI);
  ASSERT_TRUE(WaitResult(kOk));
  EXPECT_EQ(State(0).uri, "/api/Other");
  Click(IDC_RESTART);
  EXPECT_TRUE(result_->text().isEmpty());  // cleared before the request goes out
  ASSERT_TRUE(WaitResult(kOk));
  EXPECT_EQ(State(0).counters.reboots, 1u);
}

TEST_F(DialogFlowTest, AWrongPasswordIsRefused) {
  Edit(IDC_PASSWORD)->setText(QStringLiteral("not-it"));
  Select({1});
  Click(IDC_RESTART);
  ASSERT_TRUE(WaitResult(kRefused)) << result_->text().toStdString();
  // The refusal has to come from the bridge without the restart being carried out; the counter
  // shows this where the text alone would not.
  EXPECT_EQ(State(1).counters.reboots, 0u);
}

TEST_F(DialogFlowTest, PasswordChangeThenOnlyTheNewPasswordWorks) {
  Edit(IDC_PASSWORD)->setText(QStringLiteral("pass-b"));
  Edit(IDC_NEW_PASSWORD)->setText(QStringLiteral("新口令1"));
  Edit(IDC_NEW_PASSWORD_AGAIN)->setText(QStringLiteral("新口令1"));
  Select({1});
  Click(IDC_SET_PASSWORD);
  // The bridge seals its acknowledgement under the new password already.
  ASSERT_TRUE(WaitResult(kPasswordChanged)) << result_->text().toStdString();
  // The bridge stores the password in the device's encoding, so the expected text is converted
  // before comparing.
  EXPECT_EQ(State(1).password, ToDeviceBytes("新口令1"));

  Click(IDC_RESTART);  // still the old password in the box
  ASSERT_TRUE(WaitResult(kRefused));
  Edit(IDC_PASSWORD)->setText(QStringLiteral("新口令1"));
  Click(IDC_RESTART);
  ASSERT_TRUE(WaitResult(kOk));
  // Two restarts were requested and one is counted, so the one sent with the old password had no
  // effect.
  EXPECT_EQ(State(1).counters.reboots, 1u);
}

struct PasswordCase {
  const char* name;
  const char* first;
  const char* second;
  const char* message;  // nullptr: the request goes out
};

void PrintTo(const PasswordCase& c, std::ostream* os) {
  *os << c.name;
}

class NewPasswordTest : public DialogFlowTest,
                        public ::testing::WithParamInterface<PasswordCase> {};

// A refused password must raise its message within the click and leave the bridge's password
// empty; an accepted one must raise none and reach the bridge.
TEST_P(NewPasswordTest, TestsBeforeSending) {
  const PasswordCase& c = GetParam();
  Edit(IDC_NEW_PASSWORD)->setText(QString::fromUtf8(c.first));
  Edit(IDC_NEW_PASSWORD_AGAIN)->setText(QString::fromUtf8(c.second));
  // A planted text makes the clearing visible, since the box is otherwise empty at this point.
  result_->setText(QStringLiteral("old"));
  Select({0});  // the bridge with the empty password
  Click(IDC_SET_PASSWORD);
  if (c.message != nullptr) {
    EXPECT_EQ(dialog_->messages, QStringList{QString::fromUtf8(c.message)});
    EXPECT_TRUE(result_->text().isEmpty());  // cleared before the tests
    EXPECT_EQ(State(0).password, "");
  } else {
    EXPECT_TRUE(dialog_->messages.isEmpty());
    // The click has emptied the box, so any text in it now belongs to this request; the stored
    // password then tells whether it was accepted.
    ASSERT_TRUE(WaitFor([&] { return !result_->text().isEmpty(); }));
    EXPECT_EQ(State(0).password, ToDeviceBytes(c.first));
  }
}

// Fifteen bytes pass and sixteen are refused, which pins the limit. The eight Chinese characters
// are refused although eight is below fifteen, so the length is counted in encoded bytes and not
// in characters. The case pair shows that the two entries are compared exactly.
INSTANTIATE_TEST_SUITE_P(
    Cases, NewPasswordTest,
    ::testing::Values(PasswordCase{"Differ", "abc", "abd", "两次输入的密码不相同！"},
                      PasswordCase{"CaseDiffers", "abc", "ABC", "两次输入的密码不相同！"},
                      PasswordCase{"Bytes15", "123456789012345", "123456789012345", nullptr},
                      PasswordCase{"Bytes16", "1234567890123456", "1234567890123456",
                                   "密码长度不能超过15！"},
                      PasswordCase{"EightChinese", "一二三四五六七八", "一二三四五六七八",
                                   "密码长度不能超过15！"}),
    [](const auto& info) { return std::string(info.param.name); });

struct PortCase {
  const char* name;
  int box;           // IDC_SERVICE_PORT or IDC_TARGET_PORT
  const char* text;  // what the operator typed
  int sent;          // the record's port, or -1: refused with a message, nothing sent
};

void PrintTo(const PortCase& c, std::ostream* os) {
  *os << c.name;
}

class PortBoxTest : public DialogFlowTest, public ::testing::WithParamInterface<PortCase> {};

// For a refused port the test has to prove that nothing was sent, which silence alone cannot show.
// It therefore sends a restart afterwards and, once that is answered, expects no configuration
// write to have been counted.
TEST_P(PortBoxTest, OutOfRangeIsRefusedAndTheRestIsSentAsRead) {
  const PortCase& c = GetParam();
  Edit(c.box)->setText(QString::fromUtf8(c.text));
  Select({0});  // the bridge with the empty password
  const DeviceConfig before = State(0).config;
  Click(IDC_WRITE_CONFIG);
  if (c.sent < 0) {
    // Each port box has its own message, so the text also shows that the right box was blamed.
    const char* message = c.box == IDC_SERVICE_PORT ? kServicePortRangeText : kTargetPortRangeText;
    EXPECT_EQ(dialog_->messages, QStringList{QString::fromUtf8(message)});
    // A later request on the same socket is answered after anything sent before it.
    Click(IDC_RESTART);
    ASSERT_TRUE(WaitResult(kOk));
    EXPECT_EQ(State(0).counters.reboots, 1u);
    EXPECT_EQ(State(0).counters.config_writes, 0u);
    const DeviceConfig after = State(0).config;
    EXPECT_EQ(std::memcmp(&after, &before, sizeof before), 0);
  } else {
    EXPECT_TRUE(dialog_->messages.isEmpty());
    ASSERT_TRUE(WaitResult(kOk)) << result_->text().toStdString();
    const DeviceConfig after = State(0).config;
    // The record holds each port as two bytes, low byte first; LoadLe16 puts them together for the
    // comparison.
    EXPECT_EQ(LoadLe16(c.box == IDC_SERVICE_PORT ? after.service_port : after.target_port), c.sent);
  }
}

// Cut to 16 bits, the refused values would look valid: 65536 becomes 0, -1 becomes 65535, 99999
// becomes 34463 and -65535 becomes 1. Eleven nines do not even fit 32 bits. The accepted cases
// show that the leading number counts: spaces and a plus sign may precede it, letters after it are
// dropped, and an empty box is 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, PortBoxTest,
    ::testing::Values(PortCase{"Service65536", IDC_SERVICE_PORT, "65536", -1},
                      PortCase{"ServiceMinusOne", IDC_SERVICE_PORT, "-1", -1},
                      PortCase{"ServiceElevenNines", IDC_SERVICE_PORT, "99999999999", -1},
                      PortCase{"Target99999", IDC_TARGET_PORT, "99999", -1},
                      PortCase{"TargetMinus65535", IDC_TARGET_PORT, "-65535", -1},
                      PortCase{"Service65535", IDC_SERVICE_PORT, "65535", 65535},
                      PortCase{"TargetZero", IDC_TARGET_PORT, "0", 0},
                      PortCase{"ServiceTrailingLetters", IDC_SERVICE_PORT, "80abc", 80},
                      PortCase{"TargetEmpty", IDC_TARGET_PORT, "", 0},
                      PortCase{"TargetSpacesAndSign", IDC_TARGET_PORT, " +1001", 1001}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DialogFlowTest, OnlyTheLeftButtonDoubleClickReadsTheConfiguration) {
  Select({0});
  QTreeWidgetItem* item = list_->topLevelItem(RowOf(0));
  const QPoint at = list_->visualItemRect(item).center();
  for (Qt::MouseButton button : {Qt::RightButton, Qt::MiddleButton}) {
    result_->setText(QStringLiteral("typed"));
    QTest::mouseDClick(list_->viewport(), button, {}, at);
    // A read would have emptied the result box at once.
    EXPECT_EQ(result_->text(), QStringLiteral("typed")) << button;
  }
  EXPECT_EQ(State(0).counters.config_reads, 0u);
  EXPECT_EQ(Edit(IDC_ALIAS)->text(), QStringLiteral("ORVANTE-RELAY"));
  // Selects the row afresh, so the result does not depend on what the other buttons did to the
  // selection.
  Select({0});
  QTest::mouseDClick(list_->viewport(), Qt::LeftButton, {}, at);
  ASSERT_TRUE(WaitResult(kOk));
  EXPECT_EQ(State(0).counters.config_reads, 1u);
  EXPECT_EQ(Edit(IDC_ALIAS)->text(), QString::fromUtf8(kBridges[0].alias));
}

TEST_F(DialogFlowTest, NoSelectionAsksForOneButADoubleClickStaysSilent) {
  list_->clearSelection();
  Click(IDC_WRITE_CONFIG);
  Click(IDC_RESTART);
  EXPECT_EQ(dialog_->messages, (QStringList{kSelectFirst, kSelectFirst}));
  // Emptied so that the check below speaks only of the double click and not of the two commands
  // before it.
  dialog_->messages.clear();
  result_->setText(QStringLiteral("old"));
  // Below the last row: nothing selected, nothing sent, and the result box cleared.
  QTest::mouseDClick(list_->viewport(), Qt::LeftButton, {},
                     QPoint(10, list_->viewport()->height() - 5));
  EXPECT_EQ(FirstSelected(), -1);
  EXPECT_TRUE(dialog_->messages.isEmpty());
  EXPECT_TRUE(result_->text().isEmpty());
}

TEST_F(DialogFlowTest, EnterRefreshesTheListAndKeepsTheDialogOpen) {
  QTest::keyClick(Edit(IDC_ALIAS), Qt::Key_Return);
  // The key press empties the list at once; the rows return only when events are dispatched, so no
  // answer can slip in before this check.
  EXPECT_EQ(list_->topLevelItemCount(), 0);
  EXPECT_TRUE(dialog_->isVisible());
  ASSERT_TRUE(WaitFor([&] { return list_->topLevelItemCount() == 3; }));
}

TEST_F(DialogFlowTest, EnterOnTheListReadsTheSelectedDevice) {
  Select({0});
  list_->setFocus();
  QTest::keyClick(list_, Qt::Key_Enter);
  ASSERT_TRUE(WaitResult(kOk));
  // Enter elsewhere in the dialog refreshes, which would have emptied the list. Three rows and a
  // filled alias show that it was taken as a read here.
  EXPECT_EQ(list_->topLevelItemCount(), 3);
  EXPECT_EQ(Edit(IDC_ALIAS)->text(), QString::fromUtf8(kBridges[0].alias));
  EXPECT_TRUE(dialog_->isVisible());
}

TEST_F(DialogFlowTest, EscapeClosesAfterTheReceiverThreadHasEnded) {
  QTest::keyClick(Edit(IDC_URI), Qt::Key_Escape);
  EXPECT_FALSE(dialog_->isVisible());
  // Checked without waiting: the closing itself must not return until the receiver has finished,
  // or the thread could outlast the dialog it reports to.
  EXPECT_EQ(dialog_->core().endpoint().socket_handle(), net::SOCKET_ENDED);
}

// Slow answers keep the transfer running long enough to press other buttons meanwhile.
class FileUploadTest : public DialogFlowTest {
 protected:
  void SetUp() override { StartFleet(60); }
};

TEST_F(FileUploadTest, UploadShowsProgressAndTheBridgeHoldsThePage) {
  QStringList texts;
  // Records each change in order, so a step that is replaced quickly is not missed. The box is
  // empty at the start, and clearing an empty box emits no change, so the first text is the first
  // progress step.
  QObject::connect(result_, &QLineEdit::textChanged, [&](const QString& t) { texts << t; });
  Select({0});
  Click(IDC_WRITE_FILE);
  ASSERT_TRUE(dialog_->transfer_active());
  // Every other command is refused while the pages go out.
  Click(IDC_WRITE_CONFIG);
  Click(IDC_WRITE_FILE);
  DoubleClickRow(0);
  // The order follows the three actions above: a second upload gets its own text, while the write
  // and the double click share the general one.
  EXPECT_EQ(dialog_->messages,
            (QStringList{QString::fromUtf8(kCommandBusyText), QString::fromUtf8(kTransferBusyText),
                         QString::fromUtf8(kCommandBusyText)}));
  ASSERT_TRUE(WaitResult(QString::fromUtf8(kTextTransferDone), 5000))
      << texts.join('|').toStdString();
  // The steps are eighths of the upload, rounded to the nearest percent with halves going up: 1/8
  // is 12.5 and shows 13, 3/8 is 37.5 and shows 38. The eighth step shows the closing text in
  // place of 100%.
  EXPECT_EQ(texts,
            (QStringList{QStringLiteral("已写入 13%"), QStringLiteral("已写入 25%"),
                         QStringLiteral("已写入 38%"), QStringLiteral("已写入 50%"),
                         QStringLiteral("已写入 63%"), QStringLiteral("已写入 75%"),
                         QStringLiteral("已写入 88%"), QString::fromUtf8(kTextTransferDone)}));
  EXPECT_FALSE(dialog_->transfer_active());
  // No path was entered and the working folder is new, so the built-in page is what goes out.
  EXPECT_EQ(sim_->WebPage(0), std::string(transfer::DefaultPage()));
}

struct FileCase {
  const char* name;
  qint64 size;  // -1: the path names a directory
  const char* message;
};

void PrintTo(const FileCase& c, std::ostream* os) {
  *os << c.name;
}

class PageFileMessageTest : public DialogFlowTest,
                            public ::testing::WithParamInterface<FileCase> {};

TEST_P(PageFileMessageTest, TellsTheOperatorAndStartsNoTransfer) {
  const FileCase& c = GetParam();
  const QString path = work_dir_.path() + QStringLiteral("/upload");
  if (c.size < 0) {
    ASSERT_TRUE(QDir().mkdir(path));
  } else {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // Setting the length is enough, since these cases turn on the size and not on the content.
    ASSERT_TRUE(file.resize(c.size));
  }
  // Read-only for the operator, but the program sets it like any edit.
  Edit(IDC_FILE_PATH)->setText(path);
  result_->setText(QStringLiteral("old"));
  Select({0});
  Click(IDC_WRITE_FILE);
  EXPECT_EQ(dialog_->messages, QStringList{QString::fromUtf8(c.message)});
  EXPECT_FALSE(dialog_->transfer_active());
  EXPECT_TRUE(result_->text().isEmpty());  // cleared before the file is prepared
  // Counts the pages not marked idle; each comparison adds 0 or 1. A refused file must leave none
  // of them waiting to be sent.
  int pending = 0;
  for (const auto& state : dialog_->page_image().page_state)
    pending += state.load() != transfer::PAGE_IDLE;
  EXPECT_EQ(pending, 0);
  // An unreadable path is not overwritten with the default page.
  EXPECT_EQ(QFileInfo(path).isDir(), c.size < 0);
}

// The smaller size is 8192 bytes below the larger and is still refused, so the limit lies under
// 352255 and not merely at the larger figure. The directory exists but cannot be read as a file,
// which gives the other message.
INSTANTIATE_TEST_SUITE_P(
    Cases, PageFileMessageTest,
    ::testing::Values(FileCase{"Directory", -1, "读取 index.html 失败！"},
                      FileCase{"OneByteTooLarge", 352255, "文件超出闪存大小！"},
                      FileCase{"ImageSizeLessOne", 360447, "文件超出闪存大小！"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace linkprobe::ui::testing

LINKPROBE_QT_TEST_MAIN()
