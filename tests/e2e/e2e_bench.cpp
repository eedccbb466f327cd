// Measurements on the private segment of netns_harness.sh (run by bench_netns.sh, by hand):
// discovery of 256 bridges, the transfer rate of the largest file against a bare UDP
// ping-pong on the same link, and the transfer with every fifth datagram lost each way.
// Prints figures; asserts nothing.
//
//   e2e_bench echo PORT   a UDP echo server (started in a device namespace by `run`)
//   e2e_bench run         the measurements, inside the tool's namespace
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <numeric>

#include "net/device_table.h"
#include "segment.h"
#include "testkit/fleet.h"
#include "tests/support/files.h"
#include "tests/support/qt_wait_for.h"
#include "ui/config_dlg.h"

namespace linkprobe::e2e {
namespace {

constexpr int kEchoPort = 50001;

int Echo(int port) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return 1;
  std::printf("listening udp 0.0.0.0:%d\n", port);
  std::fflush(stdout);
  uint8_t buffer[2048];
  for (;;) {
    sockaddr_in from{};
    socklen_t length = sizeof from;
    const ssize_t n =
        ::recvfrom(fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length);
    if (n > 0)
      ::sendto(fd, buffer, static_cast<size_t>(n), 0, reinterpret_cast<sockaddr*>(&from), length);
  }
}

class BenchDlg final : public ui::ConfigDlg {
 public:
  using ConfigDlg::ConfigDlg;
  void ShowMessage(const QString& text) override {
    std::fprintf(stderr, "message box: %s\n", qPrintable(text));
  }
  QElapsedTimer first_tick;

 protected:
  void timerEvent(QTimerEvent* event) override {
    if (!first_tick.isValid()) first_tick.start();
    ConfigDlg::timerEvent(event);
  }
};

using support::InNamespace;
using support::SimProcess;
using support::SimProgramPath;
using support::qt::WaitFor;

// Starts `command` in device namespace `ns`; false, with the reason printed, when it fails.
bool StartIn(SimProcess& process, const std::string& ns, std::vector<std::string> command) {
  if (process.Start(InNamespace(ns, command))) return true;
  std::fprintf(stderr, "%s\n", process.error().c_str());
  return false;
}

// Milliseconds from the first discovery request until the list shows 256 rows.
double DiscoveryOf256(const Segment& seg) {
  SimProcess fleet;
  if (!StartIn(fleet, seg.dev1, {SimProgramPath(), "--devices", "256"})) return -1;
  BenchDlg dialog{net::EndpointConfig{}};
  dialog.show();
  auto* list = qobject_cast<QTreeWidget*>(dialog.Control(ui::IDC_DEVICE_LIST));
  double ms = -1;
  QObject::connect(list->model(), &QAbstractItemModel::rowsInserted, [&] {
    if (list->topLevelItemCount() == 256 && ms < 0) {
      ms = static_cast<double>(dialog.first_tick.nsecsElapsed()) / 1e6;
    }
  });
  WaitFor([&] { return ms >= 0; }, 10000);
  return ms;
}

// Round trips of 288-byte datagrams to the echo server; the median in microseconds.
double PingPong(const Segment& seg, const std::string& to) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
  timeval timeout{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(kEchoPort);
  inet_pton(AF_INET, to.c_str(), &address.sin_addr);
  (void)seg;
  uint8_t packet[288] = {};
  uint8_t reply[2048];
  std::vector<double> samples;
  for (int i = 0; i < 2000; ++i) {
    QElapsedTimer t;
    t.start();
    ::sendto(fd, packet, sizeof packet, 0, reinterpret_cast<sockaddr*>(&address), sizeof address);
    if (::recv(fd, reply, sizeof reply, 0) != static_cast<ssize_t>(sizeof packet)) continue;
    samples.push_back(static_cast<double>(t.nsecsElapsed()) / 1e3);
  }
  ::close(fd);
  if (samples.empty()) return -1;
  std::sort(samples.begin(), samples.end());
  return samples[samples.size() / 2];
}

// Seconds for one upload of `size` random bytes to a fresh bridge in namespace 1, with every
// `loss_every`-th datagram lost each way (0: none).
double Upload(const Segment& seg, const QTemporaryDir& dir, std::size_t size, int loss_every) {
  SimProcess bridge;
  if (!StartIn(bridge, seg.dev1, {SimProgramPath()})) return -1;
  if (loss_every > 0 && !AddLoss(seg.dev1, loss_every)) return -1;
  const std::string bytes = support::RandomFileBytes(size, static_cast<uint32_t>(size));
  const std::string path = (dir.path() + "/upload.bin").toStdString();
  std::ofstream(path, std::ios::binary) << bytes;

  BenchDlg dialog{net::EndpointConfig{}};
  dialog.show();
  qobject_cast<QLineEdit*>(dialog.Control(ui::IDC_FILE_PATH))
      ->setText(QString::fromStdString(path));
  auto* list = qobject_cast<QTreeWidget*>(dialog.Control(ui::IDC_DEVICE_LIST));
  auto* result = qobject_cast<QLineEdit*>(dialog.Control(ui::IDC_RESULT));
  double seconds = -1;
  if (WaitFor([&] { return list->topLevelItemCount() == 1; }, 30000)) {
    list->topLevelItem(0)->setSelected(true);
    QElapsedTimer t;
    QString end;
    QObject::connect(result, &QLineEdit::textChanged, [&](const QString& text) {
      if (end.isEmpty() &&
          (text == QStringLiteral("写入完成") || text == QStringLiteral("写入失败"))) {
        end = text;
        seconds = static_cast<double>(t.nsecsElapsed()) / 1e9;
      }
    });
    t.start();
    qobject_cast<QPushButton*>(dialog.Control(ui::IDC_WRITE_FILE))->click();
    WaitFor([&] { return !end.isEmpty(); }, 3600 * 1000);
    if (end != QStringLiteral("写入完成")) seconds = -1;
  }
  if (loss_every > 0) RemoveLoss(seg.dev1);
  return seconds;
}

int PagesOf(std::size_t size) {
  return static_cast<int>((size + 1 + 255) / 256) + 1;  // the file, its NUL, and page 31
}

int Run() {
  const auto seg = Segment::FromEnvironment();
  if (!seg || !InNamedNetworkNamespace(seg->tool)) {
    std::fprintf(stderr, "run under netns_harness.sh, inside the tool's namespace\n");
    return 2;
  }
  QTemporaryDir dir;
  QDir::setCurrent(dir.path());

  std::printf("discovery of 256 bridges (first request -> 256 rows listed), ms:");
  for (int i = 0; i < 3; ++i) std::printf(" %.1f", DiscoveryOf256(*seg));
  std::printf("\n");

  SimProcess echo;
  if (!StartIn(echo, seg->dev1,
               {QCoreApplication::applicationFilePath().toStdString(), "echo",
                std::to_string(kEchoPort)})) {
    return 1;
  }
  const double rtt_unicast = PingPong(*seg, seg->ip_dev1);
  const double rtt_broadcast = PingPong(*seg, "255.255.255.255");
  echo.Stop();
  std::printf("udp ping-pong, 288 bytes, median round trip: unicast %.1f us, broadcast %.1f us\n",
              rtt_unicast, rtt_broadcast);

  constexpr std::size_t kLargest = 352254;
  for (int i = 0; i < 3; ++i) {
    const double s = Upload(*seg, dir, kLargest, 0);
    const int pages = PagesOf(kLargest);
    std::printf("upload %zu bytes (%d pages), no loss: %.2f s, %.1f KiB/s, %.1f us per page\n",
                kLargest, pages, s, static_cast<double>(kLargest) / 1024 / s, s * 1e6 / pages);
  }
  constexpr std::size_t kShort = 8192;
  const double s = Upload(*seg, dir, kShort, 5);
  const int pages = PagesOf(kShort);
  std::printf(
      "upload %zu bytes (%d pages), every fifth datagram lost each way: %.1f s, %.2f s per page; "
      "extrapolated to %zu bytes (%d pages): %.0f s\n",
      kShort, pages, s, s / pages, kLargest, PagesOf(kLargest), s / pages * PagesOf(kLargest));
  return 0;
}

}  // namespace
}  // namespace linkprobe::e2e

namespace {

// The measurements broadcast to 255.255.255.255: they run only inside a namespace that
// netns_harness.sh made with `ip netns add` (one of those under /run/netns), never in the
// machine's own. What cannot be shown counts as not inside.
bool InTestNetworkNamespace() {
  struct stat own {};
  if (stat("/proc/self/ns/net", &own) != 0) return false;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/run/netns", error)) {
    struct stat named {};
    if (stat(entry.path().c_str(), &named) == 0 && named.st_dev == own.st_dev &&
        named.st_ino == own.st_ino) {
      return true;
    }
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && !InTestNetworkNamespace()) {
    std::fprintf(stderr,
                 "%s: refusing to run outside a network namespace of netns_harness.sh (use "
                 "tests/e2e/bench_netns.sh)\n",
                 argv[0]);
    return 2;
  }
  if (argc == 3 && std::strcmp(argv[1], "echo") == 0)
    return linkprobe::e2e::Echo(std::atoi(argv[2]));
  if (argc != 2 || std::strcmp(argv[1], "run") != 0) {
    std::fprintf(stderr, "usage: %s run | echo PORT\n", argv[0]);
    return 2;
  }
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("linkprobe"));
  return linkprobe::e2e::Run();
}
