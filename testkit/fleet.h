// Simulated bridges for tests and benchmarks: fleets for the in-process simulator on
// loopback, linkprobe-sim processes (on loopback or in a network namespace) with the ports
// they announce, and the reading of a simulator's datagram log.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "net/endpoint.h"
#include "sim/simulator.h"
#include "testkit/loopback.h"
#include "testkit/process.h"

namespace linkprobe::support {

// A simulator on 127.0.0.1 with an ephemeral port and `count` bridges counted up from the
// default bridge (see sim::MakeFleet), each with `password` (device bytes).
sim::SimulatorConfig LoopbackFleet(std::size_t count = 1, const std::string& password = "");

// The built linkprobe-sim program.
std::string SimProgramPath();

// linkprobe-sim on 127.0.0.1 with an ephemeral port, followed by `options`.
std::vector<std::string> LoopbackSimCommand(const std::vector<std::string>& options);

// linkprobe-cli run against a device port on loopback: requests to 127.0.0.1:`device_port`
// from an ephemeral local port, `--timeout 1.5` unless `args` gives one, `env` set and the
// test's own LINKPROBE_PASSWORD left out. Killed past `deadline`.
ProcessResult RunLoopbackCli(uint16_t device_port, const std::vector<std::string>& args,
                             std::map<std::string, std::string> env, std::chrono::seconds deadline);

// `command` run in the network namespace `ns` through `ip netns exec` and `setpriv` (both
// exec in place, so the process id stays the program's); the program gets SIGTERM should
// this process die without stopping it.
std::vector<std::string> InNamespace(const std::string& ns,
                                     const std::vector<std::string>& command);

// A process that announces its UDP port with a line "listening udp ADDRESS:PORT", as
// linkprobe-sim does, followed by one "http PORT" line per web service. Stopped with SIGTERM
// (and killed if that does not end it) when it goes out of scope.
class SimProcess {
 public:
  SimProcess() = default;
  ~SimProcess();
  SimProcess(const SimProcess&) = delete;
  SimProcess& operator=(const SimProcess&) = delete;

  // Starts `command` and waits up to 10 s for its listening line and `http_lines` web
  // service lines; false with the reason in error() otherwise.
  [[nodiscard]] bool Start(const std::vector<std::string>& command, int http_lines = 0);

  const std::string& error() const { return error_; }
  uint16_t port() const { return port_; }
  uint16_t http_port(std::size_t index) const { return http_ports_.at(index); }
  pid_t pid() const { return process_.pid(); }
  void Signal(int signal_number) const { process_.Signal(signal_number); }
  // SIGTERM, then SIGKILL when it has not ended within `timeout`.
  ProcessResult Stop(std::chrono::milliseconds timeout = std::chrono::seconds(5));

 private:
  Process process_;
  std::string error_;
  uint16_t port_ = 0;
  std::vector<uint16_t> http_ports_;
};

// One datagram of a simulator's --log file: the summary line and the wire bytes.
struct SimLogEntry {
  std::string summary;
  std::vector<uint8_t> bytes;
  bool received() const { return summary.rfind("RX ", 0) == 0; }
  bool sent() const { return summary.rfind("TX ", 0) == 0; }
  bool Has(const std::string& text) const { return summary.find(text) != std::string::npos; }
};

std::vector<SimLogEntry> ReadSimLog(const std::string& path);

}  // namespace linkprobe::support
