// Simulated bridges for the demo: one linkprobe-sim process serving the whole fleet on one
// UDP port, started next to the dialog and stopped with it (or, if the program is killed, by
// the kernel). The fleet file with the bridges' passwords lives only while the simulator
// starts.
#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryFile>
#include <memory>
#include <vector>

namespace linkprobe::ui {

struct DemoBridge {
  QString alias;
  QString mac;
  QString ip;
  QString password;
};

// The bridges of a demo with `count` bridges: different aliases and passwords, the first one
// with an empty password. From four bridges on, the fourth answers with the second one's IP
// address, so that the list shows how it flags a shared address.
std::vector<DemoBridge> DemoBridges(int count);

class DemoFleet {
 public:
  DemoFleet() = default;
  ~DemoFleet();  // stops the processes
  DemoFleet(const DemoFleet&) = delete;
  DemoFleet& operator=(const DemoFleet&) = delete;

  // Starts `sim_program` with the bridges as its fleet on a free UDP port (all addresses, so
  // that loopback broadcasts reach it). False (with error()) when it does not come up.
  bool Start(const QString& sim_program, const std::vector<DemoBridge>& bridges);
  void Stop();

  quint16 port() const { return port_; }
  const QString& error() const { return error_; }

 private:
  std::unique_ptr<QProcess> process_;
  std::unique_ptr<QTemporaryFile> fleet_file_;
  quint16 port_ = 0;
  QString error_;
};

}  // namespace linkprobe::ui
