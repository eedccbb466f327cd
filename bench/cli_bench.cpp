// Upload time of linkprobe-cli over a lossy link: the largest web page (1377 pages with the
// directory page) to an in-process simulated bridge on 127.0.0.1 that delays every reply and
// drops a seeded share of requests and replies. Compares the dialog's repeat rule with
// --retry-after auto; the goal for auto at 5% loss is at most twice the loss-free time.
// The program is started from the directory of this benchmark (both land in bin/).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "sim/simulator.h"
#include "tests/support/fleet.h"
#include "tests/support/process.h"

namespace {

namespace fs = std::filesystem;
using linkprobe::sim::Simulator;
using linkprobe::sim::SimulatorConfig;

fs::path BinDir() {
  return fs::read_symlink("/proc/self/exe").parent_path();
}

// 352254 bytes: the largest file that fits behind the directory page (1376 file pages);
// removed with its output file when the program ends.
struct TempPage {
  fs::path path = fs::temp_directory_path() / ("linkprobe-cli-bench-" + std::to_string(getpid()));
  TempPage() {
    std::mt19937 random(3);
    std::string text(352254, ' ');
    for (char& c : text) c = static_cast<char>('a' + random() % 26);
    std::ofstream(path, std::ios::binary) << text;
  }
  ~TempPage() {
    std::error_code ignored;
    fs::remove(path, ignored);
    fs::remove(path.string() + ".out", ignored);
  }
};

const fs::path& LargestPage() {
  static const TempPage page;
  return page.path;
}

// Runs linkprobe-cli with `args`, stdout into `out_path`; returns its exit code, or -1 when
// it could not start, died of a signal or overran ten minutes.
int RunCli(const std::vector<std::string>& args, const fs::path& out_path) {
  std::vector<std::string> argv = {(BinDir() / "linkprobe-cli").string()};
  argv.insert(argv.end(), args.begin(), args.end());
  linkprobe::support::ProcessOptions options;
  options.out = linkprobe::support::Output::File(out_path.string());
  options.err = linkprobe::support::Output::File("/dev/null");
  const auto result = linkprobe::support::RunProcess(argv, options, std::chrono::minutes(10));
  return result.exited ? result.exit_code : -1;
}

// Arguments: loss per direction in tenths of a percent, reply delay in ms, 1 = auto repeats.
void BM_CliUploadLargestPage(benchmark::State& state) {
  const double loss_pct = static_cast<double>(state.range(0)) / 10.0;
  const int delay_ms = static_cast<int>(state.range(1));
  const bool paced = state.range(2) != 0;
  const fs::path out = LargestPage().string() + ".out";
  uint64_t seed = 5;
  for (auto _ : state) {
    SimulatorConfig config = linkprobe::support::LoopbackFleet();
    config.seed = seed++;
    config.faults.drop_requests_pct = loss_pct;
    config.faults.drop_replies_pct = loss_pct;
    config.faults.delay_ms = delay_ms;
    Simulator sim(config);
    if (!sim.Start()) {
      state.SkipWithError(("simulator: " + sim.error()).c_str());
      return;
    }
    std::vector<std::string> args = {
        "--broadcast",  "127.0.0.1", "--device-port",     std::to_string(sim.port()),
        "--local-port", "0",         "--timeout",         "5",
        "--json",       "upload",    "00:1A:2B:3C:4D:5E", LargestPage().string()};
    if (paced) args.insert(args.end(), {"--retry-after", "auto"});
    const auto start = std::chrono::steady_clock::now();
    const int code = RunCli(args, out);
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    sim.Stop();
    if (code != 0) {
      state.SkipWithError(("linkprobe-cli upload exited " + std::to_string(code)).c_str());
      return;
    }
  }
  state.counters["pages"] = 1377;
  state.counters["pages_per_s"] = benchmark::Counter(
      1377.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// The dialog's rule at 5% loss costs 2 to 3 s per lost page (minutes per run): it is
// measured loss-free only, as the reference time.
BENCHMARK(BM_CliUploadLargestPage)
    ->ArgNames({"loss_permille_each_way", "delay_ms", "auto"})
    ->Args({0, 2, 0})
    ->Args({0, 2, 1})
    ->Args({25, 2, 1})
    ->Args({0, 0, 1})
    ->Args({25, 0, 1})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

}  // namespace
