// Start-up: names the application, optionally starts the demo bridges, runs the dialog
// modally and returns when it closes.
#include "ui/config_app.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QSocketNotifier>
#include <QTimer>
#include <QTreeWidget>

#include <cstdio>
#include <memory>

#include "platform/stop_signal.h"
#include "ui/config_dlg.h"
#include "ui/demo_fleet.h"

namespace linkprobe::ui {

namespace {

constexpr int kScreenshotWaitMs = 5000;

// The status of a program ended by a signal it handled, as shells report one it did not.
int ExitStatusOfSignal(int signal) {
  return 128 + signal;
}

void Print(const QString& text) {
  std::fputs(text.toLocal8Bit().constData(), stdout);
  std::fflush(stdout);
}

// Renders the dialog once the demo bridges are listed and the first one's configuration has
// been read (or after a while), then closes it.
void ScheduleScreenshot(ConfigDlg& dialog, const QString& path, int expected_rows) {
  auto* poll = new QTimer(&dialog);
  auto elapsed = std::make_shared<int>(0);
  auto read_sent = std::make_shared<bool>(false);
  QObject::connect(
      poll, &QTimer::timeout, &dialog, [&dialog, path, expected_rows, poll, elapsed, read_sent] {
        *elapsed += poll->interval();
        auto* list = qobject_cast<QTreeWidget*>(dialog.Control(IDC_DEVICE_LIST));
        auto* result = qobject_cast<QLineEdit*>(dialog.Control(IDC_RESULT));
        const bool timed_out = *elapsed >= kScreenshotWaitMs;
        if (!timed_out && list->topLevelItemCount() < expected_rows) return;
        if (!timed_out && !*read_sent && list->topLevelItemCount() > 0) {
          // The first demo bridge has an empty password, so its configuration reads at once.
          list->topLevelItem(0)->setSelected(true);
          dialog.controller().OnReadConfig();
          *read_sent = true;
          return;
        }
        if (!timed_out && result->text().isEmpty()) return;
        poll->stop();
        if (!dialog.grab().save(path, "PNG")) {
          std::fprintf(stderr, "linkprobe: cannot write %s\n", path.toLocal8Bit().constData());
        }
        dialog.controller().OnCancel();
      });
  poll->start(100);
}

}  // namespace

ConfigApp::ConfigApp(int& argc, char** argv) : QApplication(argc, argv) {
  // The organisation name only names where settings would go; nothing is stored.
  setOrganizationName(QStringLiteral("应用程序向导生成的本地应用程序"));
  setApplicationName(QStringLiteral("linkprobe"));
  // Lets the desktop match the window to the installed linkprobe.desktop (its icon, its name).
  setDesktopFileName(QStringLiteral("linkprobe"));
  setWindowIcon(ConfigDlg::ApplicationIcon());
}

int ConfigApp::InitInstance(dialog::AppOptions options) {
  // POSIX sockets need no start-up, so there is no socket-layer failure to report here.
  // The dialog's texts and Qt's own follow --lang, else the locale. Without Qt's Chinese
  // texts installed, its few words (the message boxes' button) stay English.
  InstallLanguage(options.language.value_or(SystemLanguage()));

  // From here on SIGINT, SIGTERM and SIGHUP close the dialog like the exit button, so the
  // endpoint is closed and the demo bridges are stopped on the way out. The latch's wake-up
  // reaches the window thread through a socket notifier; a signal that comes before the event
  // loop runs is seen by looking at the latch.
  platform::StopSignal quit_signals(/*hangup_stops=*/true);
  std::unique_ptr<QSocketNotifier> quit_notifier;
  if (quit_signals.wake_handle() >= 0) {
    quit_notifier = std::make_unique<QSocketNotifier>(
        static_cast<qintptr>(quit_signals.wake_handle()), QSocketNotifier::Read);
  }
  DemoFleet fleet;
  if (options.demo_bridges > 0) {
    const QString sim = QDir(applicationDirPath()).filePath(QStringLiteral("linkprobe-sim"));
    const std::vector<DemoBridge> bridges = DemoBridges(options.demo_bridges);
    if (!fleet.Start(sim, bridges)) {
      std::fprintf(stderr, "linkprobe: demo: %s\n", fleet.error().toLocal8Bit().constData());
      return 1;
    }
    // The demo talks to the simulated bridges only: loopback broadcast, any free local port.
    options.endpoint.destination = "127.255.255.255";
    options.endpoint.device_port = fleet.port();
    options.endpoint.local_port = 0;
    Print(
        QStringLiteral("demo: %1 simulated bridges on UDP port %2 (requests to 127.255.255.255)\n")
            .arg(bridges.size())
            .arg(fleet.port()));
    for (const DemoBridge& b : bridges) {
      Print(QStringLiteral("  %1  %2  password: %3  alias: %4\n")
                .arg(b.mac)
                .arg(b.ip, -14)
                .arg(b.password.isEmpty() ? QStringLiteral("(empty)") : b.password, -10)
                .arg(b.alias));
    }
  }

  // A signal that came while the bridges started ends the program before the dialog opens.
  if (quit_signals.received() != 0) return ExitStatusOfSignal(quit_signals.received());

  auto dialog = std::make_unique<ConfigDlg>(options.endpoint);
  if (quit_notifier) {
    QObject::connect(quit_notifier.get(), &QSocketNotifier::activated, dialog.get(), [&] {
      quit_signals.Drain();
      if (quit_signals.received() == 0) return;
      dialog->controller().EndNow();
      // A message box may be open in a loop of its own (even before the dialog's run
      // starts): end every loop, and let none start again, so the program reaches its end.
      QCoreApplication::exit(0);
    });
  }
  if (!options.screenshot_path.empty()) {
    ScheduleScreenshot(*dialog, QString::fromStdString(options.screenshot_path),
                       options.demo_bridges);
  }
  dialog->exec();
  dialog.reset();
  fleet.Stop();
  return quit_signals.received() != 0 ? ExitStatusOfSignal(quit_signals.received()) : 0;
}

}  // namespace linkprobe::ui
