// Trouble shown in the device list against simulated bridges on loopback: two bridges that
// answer with one IP address are tinted and name each other; a bridge that stops answering
// (silent after a restart) is greyed with the time it was last seen. Rows stay where they are.
#include <QDir>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTreeWidget>

#include "dialog/dialog_texts.h"
#include "protocol/address_text.h"
#include "qt_test_main.h"
#include "sim/simulator.h"
#include "testkit/fleet.h"
#include "ui/language.h"

namespace linkprobe::ui::testing {
namespace {

const MacAddress kMacs[] = {
    {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x01},
    {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x02},
    {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x03},
};
// Bridges 0 and 1 answer with the same IP address.
const uint8_t kIpLast[] = {21, 21, 23};

class DeviceListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(work_dir_.isValid());
    previous_dir_ = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(work_dir_.path()));
    sim::SimulatorConfig config;
    config.bind_address = "127.0.0.1";
    config.port = 0;
    config.reply_mode = sim::ReplyMode::kSender;
    // A restarted bridge stays silent for the rest of the test: it has left the segment.
    config.reboot_silence_ms = 60000;
    uint8_t unit = 1;
    for (std::size_t i = 0; i < std::size(kMacs); ++i) {
      sim::BridgeSetup b = sim::DefaultBridge();
      b.mac = kMacs[i];
      b.unit_id = {0x4C, 0x50, 0, 0, 0, unit++};
      b.config.device_ip[3] = kIpLast[i];
      config.bridges.push_back(b);
    }
    sim_ = std::make_unique<sim::Simulator>(config);
    ASSERT_TRUE(sim_->Start()) << sim_->error();
    dialog_ = std::make_unique<RecordingDlg>(support::LoopbackEndpoint(sim_->port()));
    dialog_->show();
    list_ = qobject_cast<QTreeWidget*>(dialog_->Control(IDC_DEVICE_LIST));
    ASSERT_TRUE(WaitFor([&] { return list_->topLevelItemCount() == 3; }))
        << "listed: " << list_->topLevelItemCount();
    for (int b = 0; b < 3; ++b) {
      ASSERT_TRUE(WaitFor([&] { return Item(b) != nullptr; })) << b;
    }
  }
  void TearDown() override {
    dialog_.reset();
    if (sim_) sim_->Stop();
    QDir::setCurrent(previous_dir_);
  }

  static QString Mac(int bridge) { return QString::fromStdString(FormatMac(kMacs[bridge])); }
  int RowOf(int bridge) const {
    for (int row = 0; row < list_->topLevelItemCount(); ++row) {
      if (list_->topLevelItem(row)->text(net::COLUMN_MAC) == Mac(bridge)) return row;
    }
    return -1;
  }
  QTreeWidgetItem* Item(int bridge) const {
    const int row = RowOf(bridge);
    return row < 0 ? nullptr : list_->topLevelItem(row);
  }
  // Whether every column of the bridge's row is tinted / greyed.
  bool Tinted(int bridge) const {
    for (int c = 0; c < list_->columnCount(); ++c) {
      if (Item(bridge)->background(c).style() == Qt::NoBrush) return false;
    }
    return true;
  }
  bool Greyed(int bridge) const {
    const QColor grey = list_->palette().color(QPalette::Disabled, QPalette::Text);
    for (int c = 0; c < list_->columnCount(); ++c) {
      const QBrush brush = Item(bridge)->foreground(c);
      if (brush.style() == Qt::NoBrush || brush.color() != grey) return false;
    }
    return true;
  }
  QString ToolTip(int bridge) const { return Item(bridge)->toolTip(net::COLUMN_ALIAS); }
  QStringList Macs() const {
    QStringList macs;
    for (int row = 0; row < list_->topLevelItemCount(); ++row) {
      macs << list_->topLevelItem(row)->text(net::COLUMN_MAC);
    }
    return macs;
  }

  QTemporaryDir work_dir_;
  QString previous_dir_;
  std::unique_ptr<sim::Simulator> sim_;
  std::unique_ptr<RecordingDlg> dialog_;
  QTreeWidget* list_ = nullptr;
};

TEST_F(DeviceListTest, RowsThatShareAnIpAreTintedAndNameTheOtherMac) {
  ASSERT_TRUE(WaitFor([&] { return Tinted(0) && Tinted(1); }));
  const QString shared_ip = QStringLiteral("192.168.1.21");
  EXPECT_EQ(ToolTip(0), Tr(kTextSharedIp).arg(shared_ip, Mac(1)));
  EXPECT_EQ(ToolTip(1), Tr(kTextSharedIp).arg(shared_ip, Mac(0)));
  for (int c = 0; c < list_->columnCount(); ++c) {
    EXPECT_EQ(Item(0)->toolTip(c), ToolTip(0)) << c;
  }
  EXPECT_FALSE(Tinted(2));
  EXPECT_TRUE(ToolTip(2).isEmpty());
  EXPECT_FALSE(Greyed(0) || Greyed(1) || Greyed(2));
}

TEST_F(DeviceListTest, ABridgeThatStopsAnsweringIsGreyedAndStaysInItsRow) {
  const QStringList order = Macs();
  const int row = RowOf(1);
  ASSERT_TRUE(WaitFor([&] { return Tinted(0) && Tinted(1); }));
  // Bridge 1 restarts and then stays silent.
  list_->clearSelection();
  Item(1)->setSelected(true);
  qobject_cast<QPushButton*>(dialog_->Control(IDC_RESTART))->click();
  ASSERT_TRUE(WaitFor([&] { return sim_->State(1).counters.reboots == 1; }));
  // Three discovery rounds a second apart go unanswered.
  ASSERT_TRUE(WaitFor([&] { return Greyed(1); }, 8000)) << ToolTip(1).toStdString();
  EXPECT_FALSE(Greyed(0) || Greyed(2));

  const net::PresenceRecord* record = dialog_->presence().Find(kMacs[1]);
  ASSERT_NE(record, nullptr);
  EXPECT_GE(record->rounds_missed, net::kOfflineAfterRounds);
  const QString last_seen = Tr(kTextLastSeen).arg(QString());
  EXPECT_TRUE(ToolTip(1).contains(last_seen)) << ToolTip(1).toStdString();
  // The time of day it was last heard, within the last minute.
  const QString time = ToolTip(1).mid(ToolTip(1).indexOf(last_seen) + last_seen.size(), 8);
  const QTime seen = QTime::fromString(time, QStringLiteral("HH:mm:ss"));
  ASSERT_TRUE(seen.isValid()) << time.toStdString();
  int ago = seen.secsTo(QTime::currentTime());
  if (ago < 0) ago += 24 * 3600;  // midnight came in between
  EXPECT_LT(ago, 60) << time.toStdString();

  // An offline bridge no longer claims its address: the other one is no conflict now.
  EXPECT_TRUE(WaitFor([&] { return !Tinted(0); }));
  EXPECT_FALSE(Tinted(1));
  EXPECT_TRUE(ToolTip(0).isEmpty()) << ToolTip(0).toStdString();

  // The list keeps every row in its place, its columns and their sizes.
  EXPECT_EQ(Macs(), order);
  EXPECT_EQ(RowOf(1), row);
  ASSERT_EQ(list_->columnCount(), 3);
  EXPECT_EQ(list_->columnWidth(0), 200);
  EXPECT_EQ(list_->columnWidth(1), 100);
  EXPECT_EQ(list_->columnWidth(2), 120);
}

TEST_F(DeviceListTest, RefreshForgetsWhoAnsweredBefore) {
  ASSERT_TRUE(WaitFor([&] { return Tinted(0) && Tinted(1); }));
  qobject_cast<QPushButton*>(dialog_->Control(IDC_REFRESH))->click();
  EXPECT_EQ(list_->topLevelItemCount(), 0);
  EXPECT_EQ(dialog_->presence().records().size(), 0u);
  ASSERT_TRUE(WaitFor([&] { return list_->topLevelItemCount() == 3; }));
  EXPECT_TRUE(WaitFor([&] { return Tinted(0) && Tinted(1) && !Tinted(2); }));
}

}  // namespace
}  // namespace linkprobe::ui::testing

LINKPROBE_QT_TEST_MAIN()
