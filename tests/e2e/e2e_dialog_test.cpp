// The shipped program end to end on a private segment: the real dialog with its default
// endpoint (port 60000, every request broadcast to 255.255.255.255:50000) runs in the tool's
// namespace; simulated bridges are linkprobe-sim processes in the device namespaces, one
// answering the sender, one answering by broadcast. Loss comes from nftables rules inside a
// device namespace, delay and duplicates from the simulator's switches.
//
// Runs only inside the segment that netns_harness.sh builds (see run_in_tool_ns.sh): main()
// refuses to start anywhere else, so no broadcast can leave through a real interface.
#include <gtest/gtest.h>
#include <signal.h>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>
#include <algorithm>
#include <cstring>
#include <fstream>
#include <memory>

#include "dialog/dialog_texts.h"
#include "net/device_table.h"
#include "protocol/codepage.h"
#include "protocol/key_text.h"
#include "protocol/packet.h"
#include "protocol/seal.h"
#include "segment.h"
#include "testkit/fleet.h"
#include "tests/support/expectations.h"
#include "tests/support/files.h"
#include "tests/support/qt_wait_for.h"
#include "transfer/page_file.h"
#include "ui/config_dlg.h"
#include "ui/ip_address_edit.h"

namespace linkprobe::e2e {
namespace {

using support::ReadSimLog;
using support::SimLogEntry;
using support::SimProcess;
using support::qt::WaitFor;
using ui::ConfigDlg;

const QString kOk = QString::fromUtf8(ui::kTextOk);
const QString kRefused = QString::fromUtf8(ui::kTextRefused);
const QString kDone = QString::fromUtf8(ui::kTextTransferDone);
const QString kFailed = QString::fromUtf8(ui::kTextTransferFailed);

std::optional<Segment> g_segment;

// The dialog under test: message boxes are recorded, and the discovery timer's expiries are
// counted, so that "after the first discovery round" can be told exactly.
class E2eDlg final : public ConfigDlg {
 public:
  using ConfigDlg::ConfigDlg;
  void ShowMessage(const QString& text) override { messages << text; }
  // The operator confirms every question.
  bool Ask(const QString& text, bool) override {
    questions << text;
    return true;
  }
  QStringList messages;
  QStringList questions;
  int discovery_ticks = 0;

 protected:
  void timerEvent(QTimerEvent* event) override {
    ++discovery_ticks;
    ConfigDlg::timerEvent(event);
  }
};

// Bridges of the two device namespaces.
constexpr const char* kMacOne = "02:E2:E0:00:01:01";
constexpr const char* kMacTwo = "02:E2:E0:00:02:01";
constexpr const char* kPasswordTwo = "e2e-pass";

class E2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(g_segment.has_value());
    seg_ = *g_segment;
    ASSERT_TRUE(work_dir_.isValid());
    previous_dir_ = QDir::currentPath();
    // The dialog creates index.html from the default page in its working directory.
    ASSERT_TRUE(QDir::setCurrent(work_dir_.path()));
  }

  void TearDown() override {
    dialog_.reset();  // stop handshake, socket closed
    sims_.clear();
    for (const std::string& ns : {seg_.dev1, seg_.dev2}) RemoveLoss(ns);
    Command({"ip", "-n", seg_.sw, "link", "set", seg_.veth_dev1, "up"});
    if (!previous_dir_.isEmpty()) QDir::setCurrent(previous_dir_);
  }

  std::string Path(const char* name) const { return (work_dir_.path() + "/" + name).toStdString(); }

  SimProcess& StartSim(const std::string& ns, std::vector<std::string> args) {
    auto process = std::make_unique<SimProcess>();
    args.insert(args.begin(), support::SimProgramPath());
    const bool started = process->Start(support::InNamespace(ns, args));
    EXPECT_TRUE(started) << process->error();
    sims_.push_back(std::move(process));
    return *sims_.back();
  }

  // Bridge one: device namespace 1, replies to the sender, empty password, web service.
  void StartBridgeOne(std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"--reply",     "sender",        "--base-mac",  kMacOne,
                                     "--alias",     "DEV-ONE",       "--ip",        seg_.ip_dev1,
                                     "--log",       Path("one.log"), "--http-port", "8080",
                                     "--http-bind", seg_.ip_dev1};
    args.insert(args.end(), extra.begin(), extra.end());
    StartSim(seg_.dev1, args);
  }
  // Bridge two: device namespace 2, replies by broadcast, a password.
  void StartBridgeTwo() {
    StartSim(seg_.dev2,
             {"--reply", "broadcast", "--base-mac", kMacTwo, "--alias", "DEV-TWO", "--ip",
              seg_.ip_dev2, "--password", kPasswordTwo, "--log", Path("two.log")});
  }

  // The shipped program's dialog: the endpoint with its default configuration.
  void OpenDialog() {
    const net::EndpointConfig shipped;
    ASSERT_EQ(shipped.local_port, 60000);
    ASSERT_EQ(shipped.destination, "255.255.255.255");
    ASSERT_EQ(shipped.device_port, 50000);
    dialog_ = std::make_unique<E2eDlg>(shipped);
    dialog_->show();
    list_ = qobject_cast<QTreeWidget*>(dialog_->Control(ui::IDC_DEVICE_LIST));
    result_ = qobject_cast<QLineEdit*>(dialog_->Control(ui::IDC_RESULT));
    QObject::connect(result_, &QLineEdit::textChanged, [this](const QString& t) { texts_ << t; });
  }

  int RowOf(const char* mac) const {
    for (int row = 0; row < list_->topLevelItemCount(); ++row) {
      if (list_->topLevelItem(row)->text(net::COLUMN_MAC) == QLatin1String(mac)) return row;
    }
    return -1;
  }
  bool WaitListed(const char* mac, int timeout_ms = 10000) {
    return WaitFor([&] { return RowOf(mac) >= 0; }, timeout_ms);
  }
  void Select(const char* mac) {
    list_->clearSelection();
    list_->topLevelItem(RowOf(mac))->setSelected(true);
  }
  void DoubleClick(const char* mac) {
    Select(mac);
    QTreeWidgetItem* item = list_->topLevelItem(RowOf(mac));
    QTest::mouseDClick(list_->viewport(), Qt::LeftButton, {}, list_->visualItemRect(item).center());
  }
  QLineEdit* Edit(int id) const { return qobject_cast<QLineEdit*>(dialog_->Control(id)); }
  ui::IpAddressEdit* Ip(int id) const {
    return qobject_cast<ui::IpAddressEdit*>(dialog_->Control(id));
  }
  void Click(int id) const { qobject_cast<QPushButton*>(dialog_->Control(id))->click(); }
  bool WaitResult(const QString& text, int timeout_ms = 5000) {
    return WaitFor([&] { return result_->text() == text; }, timeout_ms);
  }

  // Drops every `every`-th datagram to and from the bridges' port in device namespace 1.
  void RequireLoss(int every) {
    if (AddLoss(seg_.dev1, every)) return;
    if (std::getenv("CI") != nullptr) FAIL() << "nftables does not work here";
    GTEST_SKIP() << "nftables does not work in this kernel: loss tests skipped";
  }

  // The UDP counters of this namespace (receive buffer overflows among them).
  std::string UdpCounters() {
    std::ifstream in("/proc/net/snmp");
    std::string line, text;
    while (std::getline(in, line)) {
      if (line.rfind("Udp:", 0) == 0) text += line + "\n";
    }
    return text;
  }

  // Uploads the file that the file path box names to bridge one; the texts of the result box.
  void Upload(int timeout_ms) {
    ASSERT_TRUE(WaitListed(kMacOne, 20000));
    Select(kMacOne);
    texts_.clear();
    Click(ui::IDC_WRITE_FILE);
    ASSERT_TRUE(dialog_->messages.isEmpty()) << dialog_->messages.join('|').toStdString();
    ASSERT_TRUE(dialog_->transfer_active());
    ASSERT_TRUE(
        WaitFor([&] { return texts_.contains(kDone) || texts_.contains(kFailed); }, timeout_ms))
        << "last: " << result_->text().toStdString();
  }
  // A finished upload: "写入完成" was shown, never "写入失败"; after it only a late answer to
  // a repeated or duplicated last page may follow, which shows "操作成功".
  void ExpectCompleted() {
    const qsizetype done = texts_.indexOf(kDone);
    ASSERT_GE(done, 0) << texts_.join('|').toStdString();
    EXPECT_FALSE(texts_.contains(kFailed));
    for (qsizetype i = done + 1; i < texts_.size(); ++i) EXPECT_EQ(texts_[i], kOk) << i;
    EXPECT_FALSE(dialog_->transfer_active());
  }

  void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
    ASSERT_TRUE(out.good());
    Edit(ui::IDC_FILE_PATH)->setText(QString::fromStdString(path));
  }

  Segment seg_;
  QTemporaryDir work_dir_;
  QString previous_dir_;
  std::vector<std::unique_ptr<SimProcess>> sims_;
  std::unique_ptr<E2eDlg> dialog_;
  QTreeWidget* list_ = nullptr;
  QLineEdit* result_ = nullptr;
  QStringList texts_;
};

TEST_F(E2eTest, DiscoveryListsBridgesOfBothNamespaces) {
  StartBridgeOne();
  StartBridgeTwo();
  OpenDialog();
  ASSERT_TRUE(WaitListed(kMacOne, 5000));
  ASSERT_TRUE(WaitListed(kMacTwo, 5000));
  EXPECT_EQ(list_->topLevelItemCount(), 2);
  QTreeWidgetItem* one = list_->topLevelItem(RowOf(kMacOne));
  QTreeWidgetItem* two = list_->topLevelItem(RowOf(kMacTwo));
  EXPECT_EQ(one->text(net::COLUMN_ALIAS), QStringLiteral("DEV-ONE"));
  EXPECT_EQ(one->text(net::COLUMN_IP), QString::fromStdString(seg_.ip_dev1));
  EXPECT_EQ(two->text(net::COLUMN_ALIAS), QStringLiteral("DEV-TWO"));
  EXPECT_EQ(two->text(net::COLUMN_IP), QString::fromStdString(seg_.ip_dev2));

  // The request as the bridges saw it: from the tool's port 60000, the product tag, five
  // NULs, command 4 and nothing else.
  std::vector<uint8_t> expected(PACKET_SIZE, 0);
  std::memcpy(expected.data(), "ORVANTE_LINKPROBE", 17);
  expected[22] = 4;
  for (const char* log : {"one.log", "two.log"}) {
    const auto entries = ReadSimLog(Path(log));
    const auto request = std::find_if(entries.begin(), entries.end(), [](const SimLogEntry& e) {
      return e.received() && e.Has("command=0x0004");
    });
    ASSERT_NE(request, entries.end()) << log;
    EXPECT_TRUE(request->Has("peer=" + seg_.ip_tool + ":60000")) << request->summary;
    EXPECT_EQ(request->bytes, expected) << log;
  }
  // Bridge two answered by broadcast, to the tool's port.
  const auto two_log = ReadSimLog(Path("two.log"));
  EXPECT_TRUE(std::any_of(two_log.begin(), two_log.end(), [](const SimLogEntry& e) {
    return e.sent() && e.Has("peer=255.255.255.255:60000") && e.Has("command=0x0084");
  }));
}

TEST_F(E2eTest, ReadAndWriteConfigurationAcrossTheSegment) {
  StartBridgeOne();
  StartBridgeTwo();
  OpenDialog();
  ASSERT_TRUE(WaitListed(kMacOne) && WaitListed(kMacTwo));

  // Read from the bridge that answers by broadcast, under its password.
  Edit(ui::IDC_PASSWORD)->setText(QString::fromLatin1(kPasswordTwo));
  DoubleClick(kMacTwo);
  ASSERT_TRUE(WaitResult(kOk)) << result_->text().toStdString();
  EXPECT_EQ(Edit(ui::IDC_ALIAS)->text(), QStringLiteral("DEV-TWO"));
  EXPECT_EQ(Ip(ui::IDC_DEVICE_IP)->text(), QString::fromStdString(seg_.ip_dev2));

  // Write to the bridge that answers the sender.
  Edit(ui::IDC_PASSWORD)->clear();
  Edit(ui::IDC_ALIAS)->setText(QStringLiteral("E2E-WRITTEN"));
  Ip(ui::IDC_DEVICE_IP)->SetAddress({10, 213, 0, 99});
  Ip(ui::IDC_GATEWAY)->SetAddress({10, 213, 0, 1});  // in the new subnet: no address problem
  Edit(ui::IDC_SERVICE_PORT)->setText(QStringLiteral("8081"));
  qobject_cast<QComboBox*>(dialog_->Control(ui::IDC_WORK_MODE))->setCurrentIndex(3);
  Select(kMacOne);
  Click(ui::IDC_WRITE_CONFIG);
  // The fields were read from the other bridge: the operator is asked first.
  EXPECT_EQ(dialog_->questions.size(), 1)
      << dialog_->questions.join(QStringLiteral(" | ")).toStdString();
  ASSERT_TRUE(WaitResult(kOk)) << result_->text().toStdString();

  // The record landed: the bridge's next discovery answers carry it ...
  ASSERT_TRUE(WaitFor(
      [&] {
        QTreeWidgetItem* row = list_->topLevelItem(RowOf(kMacOne));
        return row->text(net::COLUMN_ALIAS) == QStringLiteral("E2E-WRITTEN") &&
               row->text(net::COLUMN_IP) == QStringLiteral("10.213.0.99");
      },
      5000));
  // ... and reading it back fills the controls with it.
  Edit(ui::IDC_ALIAS)->setText(QStringLiteral("other"));
  Edit(ui::IDC_SERVICE_PORT)->setText(QStringLiteral("1"));
  result_->clear();
  DoubleClick(kMacOne);
  ASSERT_TRUE(WaitResult(kOk));
  EXPECT_EQ(Edit(ui::IDC_ALIAS)->text(), QStringLiteral("E2E-WRITTEN"));
  EXPECT_EQ(Edit(ui::IDC_SERVICE_PORT)->text(), QStringLiteral("8081"));
  EXPECT_EQ(qobject_cast<QComboBox*>(dialog_->Control(ui::IDC_WORK_MODE))->currentIndex(), 3);
  EXPECT_TRUE(dialog_->messages.isEmpty());
}

TEST_F(E2eTest, UriPasswordChangeAndRestartAcrossTheSegment) {
  StartBridgeOne();
  StartBridgeTwo();
  OpenDialog();
  ASSERT_TRUE(WaitListed(kMacTwo));
  Edit(ui::IDC_PASSWORD)->setText(QString::fromLatin1(kPasswordTwo));
  Select(kMacTwo);

  Edit(ui::IDC_URI)->setText(QStringLiteral("/e2e/readCard"));
  Click(ui::IDC_WRITE_URI);
  ASSERT_TRUE(WaitResult(kOk)) << result_->text().toStdString();
  // The request on the wire opens under the bridge's password to the URI page text.
  {
    const auto entries = ReadSimLog(Path("two.log"));
    const auto request = std::find_if(entries.begin(), entries.end(), [](const SimLogEntry& e) {
      return e.received() && e.Has("command=0x0005 argument=18");
    });
    ASSERT_NE(request, entries.end());
    std::vector<uint8_t> packet = request->bytes;
    ASSERT_EQ(packet.size(), PACKET_SIZE);
    ASSERT_EQ(OpenPacket(packet.data(), PasswordKeyFromText(kPasswordTwo)), 0);
    std::vector<uint8_t> page(PAYLOAD_SIZE, 0);
    std::memcpy(page.data(), "/e2e/readCard", 13);
    EXPECT_EQ(std::vector<uint8_t>(packet.begin() + OFF_PAYLOAD, packet.end()), page);
  }

  Edit(ui::IDC_NEW_PASSWORD)->setText(QStringLiteral("n3w-e2e"));
  Edit(ui::IDC_NEW_PASSWORD_AGAIN)->setText(QStringLiteral("n3w-e2e"));
  Click(ui::IDC_SET_PASSWORD);
  // The acknowledgement is sealed under the new password already.
  ASSERT_TRUE(WaitResult(QStringLiteral("密码修改成功!"))) << result_->text().toStdString();

  Click(ui::IDC_RESTART);  // the old password is still in the box
  ASSERT_TRUE(WaitResult(kRefused)) << result_->text().toStdString();
  Edit(ui::IDC_PASSWORD)->setText(QStringLiteral("n3w-e2e"));
  Click(ui::IDC_RESTART);
  ASSERT_TRUE(WaitResult(kOk)) << result_->text().toStdString();

  const auto entries = ReadSimLog(Path("two.log"));
  const auto restarts = std::count_if(entries.begin(), entries.end(), [](const SimLogEntry& e) {
    return e.received() && e.Has("command=0x0003") && e.Has("verdict=\"done, restarting\"");
  });
  EXPECT_EQ(restarts, 1);
  // Bridge one heard every request too, and acted on none of them.
  const auto one = ReadSimLog(Path("one.log"));
  EXPECT_FALSE(std::any_of(one.begin(), one.end(), [](const SimLogEntry& e) {
    return e.sent() && !e.Has("command=0x0084");
  }));
  EXPECT_TRUE(dialog_->messages.isEmpty());
}

// The default page with every fifth datagram lost each way: once with plain answers
// (every loss waits for the repeat from the third second), once with every answer sent
// twice (the second answer of a page finds it done and is ignored).
class DefaultPageLossTest : public E2eTest,
                            public ::testing::WithParamInterface<std::vector<std::string>> {};

TEST_P(DefaultPageLossTest, DefaultPageSurvivesTwentyPercentLoss) {
  StartBridgeOne(GetParam());
  RequireLoss(5);
  OpenDialog();
  Upload(180000);
  ExpectCompleted();
  EXPECT_GT(DroppedBy(seg_.dev1), 0);
  EXPECT_TRUE(support::ServesPage(seg_.ip_dev1, 8080, std::string(transfer::DefaultPage())));
  // The dialog created index.html from the default page and sent that.
  QFile written(work_dir_.path() + "/index.html");
  ASSERT_TRUE(written.open(QIODevice::ReadOnly));
  EXPECT_EQ(written.readAll().toStdString(), std::string(transfer::DefaultPage()));
}

INSTANTIATE_TEST_SUITE_P(
    Answers, DefaultPageLossTest,
    ::testing::Values(std::vector<std::string>{"--delay-ms", "5"},
                      std::vector<std::string>{"--delay-ms", "5", "--duplicate-replies"}),
    [](const auto& info) { return std::string(info.param.size() > 2 ? "Duplicated" : "Plain"); });

TEST_F(E2eTest, SixtyFourKilobyteFileSurvivesTwoPercentLoss) {
  StartBridgeOne({"--delay-ms", "2"});
  RequireLoss(50);
  OpenDialog();
  const std::string file = support::RandomFileBytes(65536, 64);
  WriteFile(Path("page64k.bin"), file);
  Upload(300000);
  ExpectCompleted();
  EXPECT_GT(DroppedBy(seg_.dev1), 0);
  EXPECT_TRUE(support::ServesPage(seg_.ip_dev1, 8080, file)) << "flash differs from the file";
}

TEST_F(E2eTest, CuttingTheLinkMidTransferEndsInFailure) {
  StartBridgeOne({"--delay-ms", "20"});
  OpenDialog();
  WriteFile(Path("page64k.bin"), support::RandomFileBytes(65536, 7));
  ASSERT_TRUE(WaitListed(kMacOne));
  Select(kMacOne);
  Click(ui::IDC_WRITE_FILE);
  ASSERT_TRUE(WaitFor([&] { return texts_.size() >= 20; }, 20000)) << texts_.size();
  ASSERT_FALSE(texts_.contains(kDone));
  ASSERT_TRUE(Command({"ip", "-n", seg_.sw, "link", "set", seg_.veth_dev1, "down"}));
  QElapsedTimer cut;
  cut.start();
  // No acknowledgement from here on: the transfer gives up at its seventh second.
  ASSERT_TRUE(WaitFor([&] { return texts_.contains(kFailed); }, 8000))
      << "last: " << result_->text().toStdString();
  EXPECT_LT(cut.elapsed(), 8000);
  EXPECT_EQ(result_->text(), kFailed);
  EXPECT_FALSE(dialog_->transfer_active());
}

TEST_F(E2eTest, TwoHundredFiftySixBridgesFillTheTableAndTheNextWaitsForARefresh) {
  SimProcess& fleet = StartSim(seg_.dev1, {"--devices", "256", "--base-mac", "02:E2:E1:00:00:00",
                                           "--log", Path("fleet.log")});
  OpenDialog();
  int ticks_when_full = -1;
  int rows_after_first_round = -1;
  QObject::connect(list_->model(), &QAbstractItemModel::rowsInserted, [&] {
    if (list_->topLevelItemCount() == 256 && ticks_when_full < 0) {
      ticks_when_full = dialog_->discovery_ticks;
    }
    if (dialog_->discovery_ticks == 1) rows_after_first_round = list_->topLevelItemCount();
  });
  ASSERT_TRUE(WaitFor([&] { return list_->topLevelItemCount() == 256; }, 10000))
      << list_->topLevelItemCount();
  // All of them from the answers to the first request: none was lost.
  EXPECT_EQ(ticks_when_full, 1) << "rows after the first round: " << rows_after_first_round << "\n"
                                << UdpCounters();

  // A 257th bridge is heard but not listed while the table is full.
  StartSim(seg_.dev2, {"--base-mac", "02:E2:E2:00:02:57", "--log", Path("extra.log")});
  const char* extra = "02:E2:E2:00:02:57";
  ASSERT_TRUE(WaitFor(
      [&] {
        const auto log = ReadSimLog(Path("extra.log"));
        return std::count_if(log.begin(), log.end(), [](const SimLogEntry& e) {
                 return e.sent() && e.Has("command=0x0084");
               }) >= 3;
      },
      8000));
  // Another discovery round later every answer that came has been handled.
  const int ticks = dialog_->discovery_ticks;
  ASSERT_TRUE(WaitFor([&] { return dialog_->discovery_ticks > ticks; }, 3000));
  EXPECT_EQ(list_->topLevelItemCount(), 256);
  EXPECT_EQ(RowOf(extra), -1);

  // The refresh empties the table; with the fleet held, the 257th comes first. The refresh
  // waits two rounds after the hold, so that no answer the fleet gave before it is pending.
  fleet.Signal(SIGSTOP);
  const int held_at = dialog_->discovery_ticks;
  ASSERT_TRUE(WaitFor([&] { return dialog_->discovery_ticks >= held_at + 2; }, 5000));
  Click(ui::IDC_REFRESH);
  EXPECT_EQ(list_->topLevelItemCount(), 0);
  ASSERT_TRUE(WaitListed(extra, 5000)) << "rows " << list_->topLevelItemCount();
  EXPECT_EQ(RowOf(extra), 0);
  fleet.Signal(SIGCONT);
  ASSERT_TRUE(WaitFor([&] { return list_->topLevelItemCount() == 256; }, 10000))
      << list_->topLevelItemCount();
  EXPECT_EQ(RowOf(extra), 0);
}

}  // namespace
}  // namespace linkprobe::e2e

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  ::testing::InitGoogleTest(&argc, argv);
  using linkprobe::e2e::g_segment;
  g_segment = linkprobe::e2e::Segment::FromEnvironment();
  // The shipped addressing broadcasts to 255.255.255.255: only inside the test segment.
  const char* problem = nullptr;
  if (!g_segment) {
    problem = "not run under netns_harness.sh (LP_NS_* not set)";
  } else if (!linkprobe::e2e::InNamedNetworkNamespace(g_segment->tool)) {
    problem = "not inside the tool's network namespace of the test segment";
  }
  if (problem != nullptr) {
    std::fprintf(stderr, "e2e: refusing to run: %s\n", problem);
    return std::getenv("CI") != nullptr ? 1 : 77;
  }
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("linkprobe"));
  return RUN_ALL_TESTS();
}
