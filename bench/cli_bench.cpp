// Upload time of linkprobe-cli over a lossy link: the largest web page (1377 pages with the
// directory page) to an in-process simulated bridge on 127.0.0.1 that delays every reply and
// drops a seeded share of requests and replies. Compares the dialog's repeat rule with
// --retry-after auto; the goal for auto at 5% loss is at most twice the loss-free time.
// Also the traffic of an upload: write requests per page that the simulated bridge receives
// when it answers every request twice, or answers after 60 ms with --retry-after 5 or auto
// (the retransmission timer follows the 60 ms round trip; goal: at most 1.25 writes a page on
// average and at most 4 for any page).
// And `apply` with verification to 100 simulated bridges of one linkprobe-sim process: wall
// time and the requests each bridge receives (goal: under 2 s in all, one write and two reads
// per bridge: the read before and the read-back).
// And `export` and `apply` with verification to 1,000 bridges of one linkprobe-sim process with
// --parallel 1, the default and 64, the bridges answering at once or after 5 ms: wall time.
// The program is started from the directory of this benchmark (both land in bin/).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "net/pacer.h"
#include "protocol/address_text.h"
#include "sim/simulator.h"
#include "testkit/fleet.h"
#include "testkit/process.h"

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

// RunCli as the iteration's manual time.
int TimedRunCli(benchmark::State& state, const std::vector<std::string>& args,
                const fs::path& out_path) {
  const auto start = std::chrono::steady_clock::now();
  const int code = RunCli(args, out_path);
  state.SetIterationTime(
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  return code;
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
    const int code = TimedRunCli(state, args, out);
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

// A 40-page file: 10239 bytes and its NUL fill pages 32..71, so 41 pages with the
// directory page; removed when the program ends.
struct FortyPageFile {
  fs::path path =
      fs::temp_directory_path() / ("linkprobe-cli-bench-40-" + std::to_string(getpid()));
  FortyPageFile() {
    std::mt19937 random(7);
    std::string text(40 * 256 - 1, ' ');
    for (char& c : text) c = static_cast<char>('a' + random() % 26);
    std::ofstream(path, std::ios::binary) << text;
  }
  ~FortyPageFile() {
    std::error_code ignored;
    fs::remove(path, ignored);
  }
};

const fs::path& FortyPages() {
  static const FortyPageFile file;
  return file.path;
}

std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Write requests (command 5) the simulator logged as received.
// Page writes the simulator logged as received: in all, and the most any one page got.
struct WriteCount {
  int64_t writes = 0;
  int64_t most_for_one_page = 0;
};
WriteCount WritesLogged(const fs::path& log_path) {
  std::ifstream in(log_path);
  std::string line;
  WriteCount count;
  std::map<std::string, int64_t> per_page;
  while (std::getline(in, line)) {
    const auto at = line.find(" command=0x0005 argument=");
    if (line.rfind("RX ", 0) != 0 || at == std::string::npos) continue;
    ++count.writes;
    const auto start = at + std::strlen(" command=0x0005 argument=");
    const int64_t n = ++per_page[line.substr(start, line.find(' ', start) - start)];
    count.most_for_one_page = std::max(count.most_for_one_page, n);
  }
  return count;
}

// The number after "key": in the program's JSON answer, or -1.
int64_t JsonNumber(const std::string& text, const std::string& key) {
  const auto at = text.find("\"" + key + "\":");
  if (at == std::string::npos) return -1;
  return std::strtoll(text.c_str() + at + key.size() + 3, nullptr, 10);
}

// Arguments: file pages (0 = the built-in default page), 1 = every reply sent twice, reply
// delay in ms, --retry-after in ms (0 = the dialog's rule, -1 = auto).
void BM_CliUploadWritesPerPage(benchmark::State& state) {
  const bool forty = state.range(0) != 0;
  const bool duplicate = state.range(1) != 0;
  const int delay_ms = static_cast<int>(state.range(2));
  const int64_t retry_after_ms = state.range(3);
  const std::string tag = std::to_string(getpid()) + "-" + std::to_string(state.range(0)) + "-" +
                          std::to_string(state.range(1)) + "-" + std::to_string(delay_ms) + "-" +
                          std::to_string(retry_after_ms);
  const fs::path out = fs::temp_directory_path() / ("linkprobe-cli-bench-out-" + tag);
  const fs::path log = fs::temp_directory_path() / ("linkprobe-cli-bench-sim-" + tag);
  int64_t pages = 0;
  int64_t writes = 0;
  int64_t repeats = 0;
  int64_t most_for_one_page = 0;
  std::error_code ignored;
  for (auto _ : state) {
    fs::remove(log, ignored);  // the simulator appends to its log
    SimulatorConfig config;
    config.bind_address = "127.0.0.1";
    config.port = 0;
    config.bridges = {linkprobe::sim::DefaultBridge()};
    config.faults.duplicate_replies = duplicate;
    config.faults.delay_ms = delay_ms;
    config.log_path = log.string();
    Simulator sim(config);
    if (!sim.Start()) {
      state.SkipWithError(("simulator: " + sim.error()).c_str());
      return;
    }
    std::vector<std::string> args = {
        "--broadcast",  "127.0.0.1", "--device-port",    std::to_string(sim.port()),
        "--local-port", "0",         "--timeout",        "5",
        "--json",       "upload",    "00:1A:2B:3C:4D:5E"};
    if (forty) args.push_back(FortyPages().string());
    if (retry_after_ms != 0) {
      args.insert(args.end(),
                  {"--retry-after",
                   retry_after_ms < 0 ? std::string("auto") : std::to_string(retry_after_ms)});
    }
    const int code = TimedRunCli(state, args, out);
    sim.Stop();
    const std::string answer = ReadText(out);
    const int64_t run_pages = JsonNumber(answer, "pages");
    if (code != 0 || run_pages <= 0) {
      state.SkipWithError(("linkprobe-cli upload exited " + std::to_string(code)).c_str());
      break;
    }
    pages += run_pages;
    const WriteCount logged = WritesLogged(log);
    writes += logged.writes;
    most_for_one_page = std::max(most_for_one_page, logged.most_for_one_page);
    if (retry_after_ms != 0) repeats += JsonNumber(answer, "repeats");
  }
  fs::remove(out, ignored);
  fs::remove(log, ignored);
  if (pages == 0) return;
  const double per_page = 1.0 / static_cast<double>(pages);
  state.counters["pages"] = static_cast<double>(pages) / static_cast<double>(state.iterations());
  state.counters["writes_per_page"] = static_cast<double>(writes) * per_page;
  // The most copies of one page in any run (goal with a steady device: at most 4).
  state.counters["max_writes_one_page"] = static_cast<double>(most_for_one_page);
  // Repeats the paced rule asked for (the dialog's rule repeats only after 2 s without
  // progress, which these runs never reach; any such repeat would show as excess here).
  state.counters["repeats_per_page"] = static_cast<double>(repeats) * per_page;
  // Writes beyond one a page and the repeats (goal: 0).
  state.counters["excess_per_page"] = static_cast<double>(writes - pages - repeats) * per_page;
}

BENCHMARK(BM_CliUploadWritesPerPage)
    ->ArgNames({"file_pages", "dup", "delay_ms", "retry_after_ms"})
    ->Args({0, 1, 0, 0})
    ->Args({40, 1, 0, 0})
    ->Args({0, 0, 60, 5})
    ->Args({40, 0, 60, 5})
    ->Args({40, 0, 60, -1})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

// Requests with `command` ("0x0001" write, "0x0002" read, "0x0004" discovery) that the
// simulator logged as received.
int64_t RequestsLogged(const fs::path& log_path, const std::string& command) {
  int64_t n = 0;
  for (const auto& e : linkprobe::support::ReadSimLog(log_path.string())) {
    n += e.received() && e.Has(" command=" + command + " ");
  }
  return n;
}

// An apply file that gives every bridge of `fleet` the service port `port` (a new one per
// run, so that each run writes).
void WritePortPlan(const fs::path& file, const std::vector<linkprobe::sim::BridgeSetup>& fleet,
                   int port) {
  std::string text = "{\"devices\": [";
  for (std::size_t i = 0; i < fleet.size(); ++i) {
    text += std::string(i ? "," : "") + "{\"mac\": \"" + linkprobe::FormatMac(fleet[i].mac) +
            "\", \"port\": " + std::to_string(port) + "}";
  }
  text += "]}";
  std::ofstream(file, std::ios::trunc) << text;
}

// Argument: the number of bridges. Each iteration gives every bridge a new service port, so
// every bridge is written, and applies the file with the default 3 s time-out.
void BM_CliApplyFleet(benchmark::State& state) {
  const auto count = static_cast<std::size_t>(state.range(0));
  const std::string tag = std::to_string(getpid()) + "-" + std::to_string(count);
  const fs::path file = fs::temp_directory_path() / ("linkprobe-cli-bench-apply-" + tag + ".json");
  const fs::path out = fs::temp_directory_path() / ("linkprobe-cli-bench-apply-out-" + tag);
  const fs::path log = fs::temp_directory_path() / ("linkprobe-cli-bench-apply-sim-" + tag);
  linkprobe::support::SimProcess sim;
  if (!sim.Start(linkprobe::support::LoopbackSimCommand(
          {"--devices", std::to_string(count), "--log", log.string()}))) {
    state.SkipWithError(("linkprobe-sim: " + sim.error()).c_str());
    return;
  }
  const linkprobe::sim::BridgeSetup first = linkprobe::sim::DefaultBridge();
  const std::vector<linkprobe::sim::BridgeSetup> fleet = linkprobe::sim::MakeFleet(first, count);
  int64_t runs = 0;
  int port = 2000;
  std::error_code ignored;
  for (auto _ : state) {
    ++port;
    WritePortPlan(file, fleet, port);
    const auto start = std::chrono::steady_clock::now();
    const int code =
        RunCli({"--broadcast", "127.0.0.1", "--device-port", std::to_string(sim.port()),
                "--local-port", "0", "--json", "apply", file.string()},
               out);
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    if (code != 0) {
      state.SkipWithError(("linkprobe-cli apply exited " + std::to_string(code)).c_str());
      break;
    }
    ++runs;
  }
  sim.Stop();
  if (runs > 0) {
    const double per_bridge = 1.0 / static_cast<double>(runs * static_cast<int64_t>(count));
    state.counters["bridges"] = static_cast<double>(count);
    state.counters["writes_per_bridge"] =
        static_cast<double>(RequestsLogged(log, "0x0001")) * per_bridge;
    state.counters["reads_per_bridge"] =
        static_cast<double>(RequestsLogged(log, "0x0002")) * per_bridge;
    state.counters["discoveries_per_run"] =
        static_cast<double>(RequestsLogged(log, "0x0004")) / static_cast<double>(runs);
  }
  fs::remove(file, ignored);
  fs::remove(out, ignored);
  fs::remove(log, ignored);
}

BENCHMARK(BM_CliApplyFleet)
    ->ArgNames({"bridges"})
    ->Arg(100)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// Arguments: 0 export / 1 apply with verification, the number of bridges, --parallel (0: the
// default), the simulator's reply delay in ms (a bridge's round trip), --rate (0: the default,
// net::DEFAULT_SEND_RATE). One simulator for all iterations; each apply gives every bridge a new
// service port, so every bridge is read, written and read back.
void BM_CliFleetParallel(benchmark::State& state) {
  const bool apply = state.range(0) != 0;
  const auto count = static_cast<std::size_t>(state.range(1));
  const int64_t parallel = state.range(2);
  const int64_t delay_ms = state.range(3);
  const int64_t rate = state.range(4);
  const std::string tag = std::to_string(getpid()) + "-" + std::to_string(count);
  const fs::path file = fs::temp_directory_path() / ("linkprobe-cli-bench-fleet-" + tag + ".json");
  const fs::path out = fs::temp_directory_path() / ("linkprobe-cli-bench-fleet-out-" + tag);
  const fs::path log = fs::temp_directory_path() / ("linkprobe-cli-bench-fleet-sim-" + tag);
  linkprobe::support::SimProcess sim;
  if (!sim.Start(linkprobe::support::LoopbackSimCommand({"--devices", std::to_string(count),
                                                         "--delay-ms", std::to_string(delay_ms),
                                                         "--log", log.string()}))) {
    state.SkipWithError(("linkprobe-sim: " + sim.error()).c_str());
    return;
  }
  const std::vector<linkprobe::sim::BridgeSetup> fleet =
      linkprobe::sim::MakeFleet(linkprobe::sim::DefaultBridge(), count);
  int port = 3000;
  std::error_code ignored;
  for (auto _ : state) {
    std::vector<std::string> args = {
        "--broadcast",  "127.0.0.1", "--device-port", std::to_string(sim.port()),
        "--local-port", "0",         "--json"};
    if (parallel > 0) args.insert(args.end(), {"--parallel", std::to_string(parallel)});
    if (rate > 0) args.insert(args.end(), {"--rate", std::to_string(rate)});
    if (apply) {
      ++port;
      WritePortPlan(file, fleet, port);
      // 1,000 bridges' counted-up addresses leave the default /24: the checks report every
      // one, and --force writes despite them.
      args.insert(args.end(), {"apply", "--force", file.string()});
    } else {
      // Named, so that discovery ends once every bridge answered (--all listens the whole
      // time-out).
      args.push_back("export");
      for (const auto& bridge : fleet) args.push_back(linkprobe::FormatMac(bridge.mac));
    }
    const int code = TimedRunCli(state, args, out);
    if (code != 0) {
      state.SkipWithError(("linkprobe-cli exited " + std::to_string(code)).c_str());
      break;
    }
  }
  sim.Stop();
  // What the tool sent, as the simulator received it, and the least time the rate allows
  // for that many (every datagram, discovery included, goes through the one pacer).
  int64_t received = 0;
  for (const auto& e : linkprobe::support::ReadSimLog(log.string())) received += e.received();
  const double per_run = static_cast<double>(received) / static_cast<double>(state.iterations());
  state.counters["bridges"] = static_cast<double>(count);
  state.counters["datagrams"] = per_run;
  state.counters["rate_bound_ms"] =
      1000.0 * per_run / (rate > 0 ? static_cast<double>(rate) : linkprobe::net::DEFAULT_SEND_RATE);
  fs::remove(file, ignored);
  fs::remove(out, ignored);
  fs::remove(log, ignored);
}

// The window's effect with the pacer out of the way (--rate at its maximum).
BENCHMARK(BM_CliFleetParallel)
    ->ArgNames({"apply", "bridges", "parallel", "delay_ms", "rate"})
    ->ArgsProduct({{0, 1}, {1000}, {1, 0, 64}, {0, 5}, {100000}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);
// The rate's bound: the default rate (0) and 10,000 a second, with the default window.
BENCHMARK(BM_CliFleetParallel)
    ->ArgNames({"apply", "bridges", "parallel", "delay_ms", "rate"})
    ->ArgsProduct({{0, 1}, {1000}, {0}, {0}, {0, 10000}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

// `upload --page` of a small file (the directory page and one page of the file) to `bridges`
// named bridges at --parallel 1 and 16. Arguments: bridges, --parallel, the simulator's reply
// delay in ms, --rate (0: the default). One simulator for all iterations; every run writes
// every bridge's pages again.
void BM_CliUploadFleet(benchmark::State& state) {
  const auto count = static_cast<std::size_t>(state.range(0));
  const int64_t parallel = state.range(1);
  const int64_t delay_ms = state.range(2);
  const int64_t rate = state.range(3);
  const std::string tag = std::to_string(getpid()) + "-" + std::to_string(count);
  const fs::path page = fs::temp_directory_path() / ("linkprobe-cli-bench-upload-" + tag + ".html");
  const fs::path out = fs::temp_directory_path() / ("linkprobe-cli-bench-upload-out-" + tag);
  const fs::path log = fs::temp_directory_path() / ("linkprobe-cli-bench-upload-sim-" + tag);
  std::ofstream(page, std::ios::binary) << "<!doctype html><title>fleet</title>\n";
  linkprobe::support::SimProcess sim;
  if (!sim.Start(linkprobe::support::LoopbackSimCommand({"--devices", std::to_string(count),
                                                         "--delay-ms", std::to_string(delay_ms),
                                                         "--log", log.string()}))) {
    state.SkipWithError(("linkprobe-sim: " + sim.error()).c_str());
    return;
  }
  const std::vector<linkprobe::sim::BridgeSetup> fleet =
      linkprobe::sim::MakeFleet(linkprobe::sim::DefaultBridge(), count);
  for (auto _ : state) {
    std::vector<std::string> args = {
        "--broadcast", "127.0.0.1", "--device-port", std::to_string(sim.port()), "--local-port",
        "0",           "--json",    "--parallel",    std::to_string(parallel)};
    if (rate > 0) args.insert(args.end(), {"--rate", std::to_string(rate)});
    // Named, so that discovery ends once every bridge answered.
    args.insert(args.end(), {"upload", "--page", page.string()});
    for (const auto& bridge : fleet) args.push_back(linkprobe::FormatMac(bridge.mac));
    const int code = TimedRunCli(state, args, out);
    if (code != 0) {
      state.SkipWithError(("linkprobe-cli exited " + std::to_string(code)).c_str());
      break;
    }
  }
  sim.Stop();
  int64_t received = 0, pages = 0;
  for (const auto& e : linkprobe::support::ReadSimLog(log.string())) {
    received += e.received();
    pages += e.received() && e.Has("command=0x0005");
  }
  const auto runs = static_cast<double>(state.iterations());
  state.counters["bridges"] = static_cast<double>(count);
  state.counters["datagrams"] = static_cast<double>(received) / runs;
  state.counters["page_writes"] = static_cast<double>(pages) / runs;
  state.counters["rate_bound_ms"] =
      1000.0 * static_cast<double>(received) / runs /
      (rate > 0 ? static_cast<double>(rate) : linkprobe::net::DEFAULT_SEND_RATE);
  std::error_code ignored;
  fs::remove(page, ignored);
  fs::remove(out, ignored);
  fs::remove(log, ignored);
}

// The window's effect with the pacer out of the way, then at the default rate.
BENCHMARK(BM_CliUploadFleet)
    ->ArgNames({"bridges", "parallel", "delay_ms", "rate"})
    ->ArgsProduct({{100}, {1, 16}, {0, 5}, {100000}})
    ->ArgsProduct({{100}, {1, 16}, {5}, {0}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

}  // namespace
