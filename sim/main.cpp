// linkprobe-sim: simulated bridges on one UDP socket until SIGINT or SIGTERM.
#include <pthread.h>

#include <csignal>
#include <cstdio>
#include <iostream>

#include "sim/options.h"
#include "sim/simulator.h"

int main(int argc, char** argv) {
  using namespace linkprobe::sim;
  SimulatorConfig config;
  if (const auto exit_code = ParseCommandLine(argc, argv, config, std::cout, std::cerr)) {
    return *exit_code;
  }

  // Block the stop signals before any thread exists, so every thread inherits the mask and
  // the main thread alone takes them with sigwait.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  Simulator simulator(std::move(config));
  if (!simulator.Start()) {
    std::fprintf(stderr, "linkprobe-sim: %s\n", simulator.error().c_str());
    return 1;
  }
  std::printf("listening udp %s:%u\n", simulator.config().bind_address.c_str(), simulator.port());
  for (std::size_t i = 0; i < simulator.bridge_count(); ++i) {
    if (simulator.http_port(i) != 0) std::printf("http %u\n", simulator.http_port(i));
  }
  std::fflush(stdout);

  int signal_number = 0;
  sigwait(&stop_signals, &signal_number);
  simulator.Stop();
  std::printf("reply queue: %llu dropped when full, at most %zu waiting\n",
              static_cast<unsigned long long>(simulator.queue_drops()), simulator.queue_peak());
  return 0;
}
