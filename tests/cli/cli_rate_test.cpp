// The send rate of the real linkprobe-cli, counted where it lands: an in-process simulator
// stamps each datagram's arrival (the kernel's stamp, taken as the datagram is queued), and
// no one-second stretch of those stamps may hold more than --rate datagrams.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "protocol/address_text.h"
#include "sim/simulator.h"
#include "testkit/fleet.h"
#include "testkit/process.h"
#include "tests/support/files.h"
#include "tests/support/time_windows.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using linkprobe::sim::Direction;
using linkprobe::support::MostInWindow;

const std::string kBin = LINKPROBE_BIN_DIR;
const std::string kMac = "00:1A:2B:3C:4D:5E";
constexpr int64_t kSecond = 1'000'000'000;
// The stamps are wall-clock times while the pacer keeps its second on the steady clock:
// windows a millisecond short of a second leave the two clocks room to differ in rate by
// 0.1% (a slewed wall clock moves at most 0.05% off), and no more.
constexpr int64_t kWindow = kSecond - kSecond / 1000;

struct RateCase {
  std::string name;
  std::string rate;            // as typed after --rate
  std::size_t allowed;         // datagrams allowed in any second
  std::size_t page_file_size;  // bytes of the uploaded file (about 240 a page)
  std::size_t bridges = 1;     // more than one: upload --page to all of them at once
};

void PrintTo(const RateCase& c, std::ostream* os) {
  *os << c.name;
}

class CliRateTest : public ::testing::TestWithParam<RateCase> {};

TEST_P(CliRateTest, UploadNeverSendsMoreThanTheRateInAnySecond) {
  const RateCase& c = GetParam();
  linkprobe::support::TempDir dir;
  ASSERT_TRUE(dir.valid());
  const linkprobe::sim::SimulatorConfig config = linkprobe::support::LoopbackFleet(c.bridges);
  linkprobe::sim::Simulator sim(config);
  ASSERT_TRUE(sim.Start()) << sim.error();

  std::string page = "<!doctype html><title>rate</title>\n";
  while (page.size() < c.page_file_size) page += "abcdefghijklmnopqrstuvwxyz\n";
  const fs::path file = dir.path() / "page.html";
  std::ofstream(file, std::ios::binary) << page;

  std::vector<std::string> argv = {kBin + "/linkprobe-cli",
                                   "--broadcast",
                                   "127.0.0.1",
                                   "--device-port",
                                   std::to_string(sim.port()),
                                   "--local-port",
                                   "0",
                                   "--rate",
                                   c.rate,
                                   "--json",
                                   "--timeout",
                                   "20"};
  if (c.bridges == 1) {
    argv.insert(argv.end(), {"upload", kMac, file.string()});
  } else {
    // Every bridge in flight at once: the window must not lift the rate.
    argv.insert(argv.end(),
                {"--parallel", std::to_string(c.bridges), "upload", "--page", file.string()});
    for (const auto& bridge : config.bridges) argv.push_back(linkprobe::FormatMac(bridge.mac));
  }
  const auto r = linkprobe::support::RunProcess(argv, {}, std::chrono::seconds(60));
  ASSERT_TRUE(r.started) << r.error;
  ASSERT_FALSE(r.timed_out);
  ASSERT_EQ(0, r.exit_code) << r.err;
  const json doc = json::parse(r.out, nullptr, false);
  ASSERT_FALSE(doc.is_discarded()) << r.out;
  sim.Stop();

  std::vector<int64_t> arrivals;
  for (const auto& d : sim.Log()) {
    if (d.direction == Direction::kReceived) arrivals.push_back(d.arrived_ns);
  }
  // The discovery, each read and every page: enough that an unpaced sender would have put
  // several seconds' worth of datagrams into one.
  std::size_t pages = 0;
  if (c.bridges == 1) {
    pages = doc["pages"].get<std::size_t>();
  } else {
    ASSERT_EQ(doc["results"].size(), c.bridges) << r.out;
    for (const json& result : doc["results"]) pages += result["pages_done"].get<std::size_t>();
  }
  ASSERT_GE(arrivals.size(), 3 * c.allowed) << r.err;
  ASSERT_GE(pages + 1 + c.bridges, 3 * c.allowed);
  std::sort(arrivals.begin(), arrivals.end());
  EXPECT_LE(MostInWindow(arrivals, kWindow), c.allowed);
}

INSTANTIATE_TEST_SUITE_P(Rates, CliRateTest,
                         ::testing::Values(RateCase{"Twenty", "20", 20, 16000},
                                           RateCase{"SevenAndAHalf", "7.5", 7, 6000},
                                           RateCase{"FourBridgesAtOnce", "20", 20, 4000, 4}),
                         [](const ::testing::TestParamInfo<RateCase>& info) {
                           return info.param.name;
                         });

}  // namespace
