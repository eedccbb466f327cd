// linkprobe-sim: simulated bridges on one UDP socket until asked to stop (SIGINT or SIGTERM;
// Ctrl-C or the console closing on Windows).
#include <cstdio>
#include <iostream>

#include "platform/stop_signal.h"
#include "sim/options.h"
#include "sim/simulator.h"

int main(int argc, char** argv) {
  using namespace linkprobe::sim;
  SimulatorConfig config;
  if (const auto exit_code = ParseCommandLine(argc, argv, config, std::cout, std::cerr)) {
    return *exit_code;
  }

  // The main thread alone takes the stop request: the simulator's threads start with the
  // signals kept from them.
  const linkprobe::platform::StopSignal stop;
  Simulator simulator(std::move(config));
  bool started = false;
  {
    const linkprobe::platform::StopSignalsKeptFromNewThreads kept;
    started = simulator.Start();
  }
  if (!started) {
    std::fprintf(stderr, "linkprobe-sim: %s\n", simulator.error().c_str());
    return 1;
  }
  std::printf("listening udp %s:%u\n", simulator.config().bind_address.c_str(), simulator.port());
  for (std::size_t i = 0; i < simulator.bridge_count(); ++i) {
    if (simulator.http_port(i) != 0) std::printf("http %u\n", simulator.http_port(i));
  }
  std::fflush(stdout);

  stop.Wait();
  simulator.Stop();
  std::printf("reply queue: %llu dropped when full, at most %zu waiting\n",
              static_cast<unsigned long long>(simulator.queue_drops()), simulator.queue_peak());
  std::fflush(stdout);
  return 0;
}
