// Starting and stopping the demo's simulated bridges.
#include "ui/demo_fleet.h"

#include <sys/prctl.h>
#include <unistd.h>
#include <QDeadlineTimer>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <csignal>
#include "protocol/address_text.h"

namespace linkprobe::ui {

namespace {

constexpr int kStartTimeoutMs = 5000;
constexpr int kStopTimeoutMs = 2000;

}  // namespace

std::vector<DemoBridge> DemoBridges(int count) {
  static const DemoBridge kNamed[] = {
      {QStringLiteral("前台读卡器"), QStringLiteral("02:4C:50:00:00:01"),
       QStringLiteral("192.168.1.21"), QString()},
      {QStringLiteral("DEMO-WAREHOUSE"), QStringLiteral("02:4C:50:00:00:02"),
       QStringLiteral("192.168.1.22"), QStringLiteral("demo-2222")},
      {QStringLiteral("实验室-3"), QStringLiteral("02:4C:50:00:00:03"),
       QStringLiteral("192.168.1.23"), QStringLiteral("lab#3333")},
  };
  std::vector<DemoBridge> bridges;
  for (int i = 0; i < count; ++i) {
    if (i < 3) {
      bridges.push_back(kNamed[i]);
      continue;
    }
    if (i == 3) {
      // A spare set up with the warehouse bridge's address: the list flags the two rows.
      bridges.push_back({QStringLiteral("DEMO-SPARE"), QStringLiteral("02:4C:50:00:00:04"),
                         kNamed[1].ip, QStringLiteral("demo-4")});
      continue;
    }
    const int n = i + 1;
    const MacAddress mac = {0x02, 0x4C, 0x50, 0x00, 0x00, static_cast<uint8_t>(n)};
    const Ipv4Address ip = {192, 168, 1, static_cast<uint8_t>(20 + n)};
    bridges.push_back({QStringLiteral("DEMO-BRIDGE-%1").arg(n),
                       QString::fromStdString(FormatMac(mac)), QString::fromStdString(FormatIp(ip)),
                       QStringLiteral("demo-%1").arg(n)});
  }
  return bridges;
}

DemoFleet::~DemoFleet() {
  Stop();
}

bool DemoFleet::Start(const QString& sim_program, const std::vector<DemoBridge>& bridges) {
  Stop();
  QJsonArray fleet;
  for (const DemoBridge& b : bridges) {
    fleet.append(QJsonObject{{QStringLiteral("alias"), b.alias},
                             {QStringLiteral("mac"), b.mac},
                             {QStringLiteral("ip"), b.ip},
                             {QStringLiteral("password"), b.password}});
  }
  fleet_file_ = std::make_unique<QTemporaryFile>(
      QDir::temp().filePath(QStringLiteral("linkprobe-demo-XXXXXX.json")));
  if (!fleet_file_->open() || fleet_file_->write(QJsonDocument(fleet).toJson()) < 0 ||
      !fleet_file_->flush()) {
    error_ = QStringLiteral("cannot write the fleet file: %1").arg(fleet_file_->errorString());
    return false;
  }
  fleet_file_->close();

  process_ = std::make_unique<QProcess>();
  process_->setProgram(sim_program);
  process_->setArguments({QStringLiteral("--bind"), QStringLiteral("0.0.0.0"),
                          QStringLiteral("--port"), QStringLiteral("0"),
                          QStringLiteral("--devices"), QString::number(bridges.size()),
                          QStringLiteral("--fleet"), fleet_file_->fileName(),
                          QStringLiteral("--reply"), QStringLiteral("sender")});
  process_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
  // The bridges end with the program even when it is killed outright. In the child, before
  // exec: only async-signal-safe calls.
  const pid_t parent = ::getpid();
  process_->setChildProcessModifier([parent] {
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != parent) ::_exit(127);  // the program ended before the line above
  });
  process_->start();
  if (!process_->waitForStarted(kStartTimeoutMs)) {
    error_ = QStringLiteral("cannot start %1: %2").arg(sim_program, process_->errorString());
    Stop();
    return false;
  }
  // Ready when it reports its address: "listening udp ADDR:PORT".
  static const QRegularExpression kListening(QStringLiteral("listening udp [0-9.]+:([0-9]+)"));
  QDeadlineTimer deadline(kStartTimeoutMs);
  while (!deadline.hasExpired()) {
    while (process_->canReadLine()) {
      const auto match = kListening.match(QString::fromUtf8(process_->readLine()));
      if (match.hasMatch()) {
        port_ = static_cast<quint16>(match.captured(1).toUInt());
        // The simulator has read its fleet before it reports; the file holds the bridges'
        // passwords, so it goes now rather than when the demo ends, which may be by SIGKILL.
        fleet_file_.reset();
        return true;
      }
    }
    if (!process_->waitForReadyRead(static_cast<int>(deadline.remainingTime()))) break;
  }
  error_ = QStringLiteral("%1 did not report its port").arg(sim_program);
  Stop();
  return false;
}

void DemoFleet::Stop() {
  if (process_) {
    process_->terminate();
    if (!process_->waitForFinished(kStopTimeoutMs)) {
      process_->kill();
      process_->waitForFinished(kStopTimeoutMs);
    }
    process_.reset();
  }
  fleet_file_.reset();
}

}  // namespace linkprobe::ui
