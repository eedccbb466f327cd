// SIGINT, SIGTERM and SIGHUP as a request to close: the handler only writes the signal's number
// into a pipe, and the window thread reads it through a socket notifier, so the program ends
// through its ordinary close (receiver thread stopped, socket closed, demo bridges stopped).
#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <csignal>
#include <memory>

namespace linkprobe::ui {

class QuitSignals final : public QObject {
  Q_OBJECT
 public:
  // Installs the handlers; at most one instance at a time.
  explicit QuitSignals(QObject* parent = nullptr);
  ~QuitSignals() override;  // restores the previous handlers
  QuitSignals(const QuitSignals&) = delete;
  QuitSignals& operator=(const QuitSignals&) = delete;

  // The first signal received since construction, 0 while none has come. Usable before the
  // event loop runs, when the notifier cannot yet report.
  int received() const;

 signals:
  // Emitted on the window thread, once per wake-up, with the first signal received.
  void Received(int signal);

 private:
  void Drain();

  int pipe_[2] = {-1, -1};
  std::unique_ptr<QSocketNotifier> notifier_;
  struct sigaction previous_[3] = {};
  bool installed_ = false;
};

}  // namespace linkprobe::ui
