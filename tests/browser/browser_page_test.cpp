// The default page as a bridge serves it, in a real browser: the page is uploaded into a
// simulated bridge's flash on loopback by the network core and the transfer engine, then
// headless Chromium (check_page.mjs, playwright-core) opens it from the bridge's web service,
// clicks "获取读卡数据" and checks what the page shows for each answer of GET /readCard.
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "net/net_core.h"
#include "sim/simulator.h"
#include "testkit/fleet.h"
#include "testkit/process.h"
#include "tests/support/expectations.h"
#include "tests/support/http.h"
#include "tests/support/wait_for.h"
#include "transfer/transfer_engine.h"
#include "transfer/upload.h"

namespace linkprobe::browser {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const fs::path kBrowserDir = fs::path(LINKPROBE_SOURCE_DIR) / "tests" / "browser";

support::ProcessOptions NodeOptions() {
  support::ProcessOptions options;
  options.search_path = true;
  options.working_directory = kBrowserDir.string();
  return options;
}

// Why the browser tier cannot run here, or empty.
std::string MissingPiece() {
  if (!fs::exists("/usr/bin/chromium")) return "/usr/bin/chromium is not installed";
  if (!support::RunProcess({"node", "--version"}, NodeOptions(), 30s).ExitedWith(0)) {
    return "node is not installed";
  }
  if (!fs::exists(kBrowserDir / "node_modules" / "playwright-core")) {
    return "playwright-core is missing: run 'npm ci' in tests/browser";
  }
  return {};
}

struct PageCase {
  const char* name;
  const char* check;  // check_page.mjs case
  sim::HttpFaults faults;
  const char* error_msg = nullptr;
  // The bridge has no switch for a 500 with an empty body: a stand-in service on loopback
  // serves the page from the bridge's flash and answers /readCard with an empty 500.
  bool empty_500 = false;
};

void PrintTo(const PageCase& c, std::ostream* os) {
  *os << c.name;
}

sim::HttpFaults Status(int status) {
  sim::HttpFaults f;
  f.status = status;
  return f;
}
sim::HttpFaults NotJson() {
  sim::HttpFaults f;
  f.not_json = true;
  return f;
}
sim::HttpFaults ErrorMsg(const char* text) {
  sim::HttpFaults f;
  f.error_msg = text;
  return f;
}
sim::HttpFaults Delay(int ms) {
  sim::HttpFaults f;
  f.delay_ms = ms;
  return f;
}

class BrowserPageTest : public ::testing::TestWithParam<PageCase> {
 protected:
  void SetUp() override {
    const std::string missing = MissingPiece();
    if (!missing.empty()) {
      if (std::getenv("CI") != nullptr) FAIL() << "browser tier cannot run in CI: " << missing;
      GTEST_SKIP() << "browser tier skipped: " << missing;
    }
  }
  void TearDown() override {
    if (stand_in_) stand_in_->stop();
    if (stand_in_thread_.joinable()) stand_in_thread_.join();
    if (core_) core_->Close();
    if (simulator_) simulator_->Stop();
  }

  // A bridge on loopback with its web service, and the default page uploaded into it.
  void StartBridgeWithDefaultPage(const sim::HttpFaults& faults) {
    sim::SimulatorConfig config = support::LoopbackFleet();
    config.http_port = 0;
    config.http_bind_address = "127.0.0.1";
    config.http_faults = faults;
    simulator_ = std::make_unique<sim::Simulator>(std::move(config));
    ASSERT_TRUE(simulator_->Start()) << simulator_->error();
    ASSERT_NE(simulator_->http_port(0), 0);

    core_ = std::make_unique<net::NetCore>(support::LoopbackEndpoint(simulator_->port()), sink_,
                                           key_text_);
    engine_ = std::make_unique<transfer::TransferEngine>(*core_, sink_, *image_, clock_, policy_);
    core_->endpoint().SetTransferHooks(engine_.get());
    core_->Open();

    const auto bridge = sim::DefaultBridge();
    ASSERT_EQ(transfer::PrepareStatus::kPlaced,
              transfer::PrepareUpload(*image_, transfer::PageSource::DefaultPage()).status);
    engine_->Start(bridge.mac, bridge.unit_id);
    support::WaitFor([&] { return !engine_->TransferActive(); }, 20s, [&] { sink_.Wait(100ms); });
    ASSERT_FALSE(engine_->TransferActive());
    ASSERT_TRUE(support::HoldsPage(*simulator_, 0, std::string(transfer::DefaultPage())));
  }

  uint16_t StartEmpty500StandIn() {
    stand_in_ = std::make_unique<httplib::Server>();
    stand_in_->Get("/", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(simulator_->WebPage(0).value_or(""), "text/html; charset=utf-8");
    });
    stand_in_->Get("/readCard",
                   [](const httplib::Request&, httplib::Response& res) { res.status = 500; });
    const int port = stand_in_->bind_to_any_port("127.0.0.1");
    EXPECT_GT(port, 0);
    stand_in_thread_ = std::thread([this] { stand_in_->listen_after_bind(); });
    // stop() does nothing until the accept loop runs, so wait for it.
    EXPECT_TRUE(support::WaitFor([&] { return stand_in_->is_running(); }, 5s));
    return static_cast<uint16_t>(port);
  }

  // The body GET /readCard answers with, as the browser will get it.
  std::string ReadCardBody(uint16_t port) {
    const auto answer = support::HttpGet("127.0.0.1", port, "/readCard");
    return answer ? answer->body : std::string();
  }

  std::unique_ptr<transfer::PageImage> image_ = std::make_unique<transfer::PageImage>();
  KeyText key_text_;
  net::QueueSink sink_;
  transfer::SystemClock clock_;
  transfer::DefaultRepeatPolicy policy_;
  std::unique_ptr<sim::Simulator> simulator_;
  std::unique_ptr<net::NetCore> core_;
  std::unique_ptr<transfer::TransferEngine> engine_;
  std::unique_ptr<httplib::Server> stand_in_;
  std::thread stand_in_thread_;
};

TEST_P(BrowserPageTest, PageShowsTheAnswer) {
  const PageCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(StartBridgeWithDefaultPage(c.faults));
  const uint16_t port = c.empty_500 ? StartEmpty500StandIn() : simulator_->http_port(0);

  std::string extra;
  if (c.error_msg != nullptr) extra = c.error_msg;
  if (std::string(c.check) == "notjson" || std::string(c.check) == "http500") {
    extra = ReadCardBody(port);
    ASSERT_FALSE(extra.empty());
  }
  std::string screenshot;
  if (std::string(c.check) == "success") {
    const fs::path artifacts = fs::path(LINKPROBE_ARTIFACT_DIR);
    fs::create_directories(artifacts);
    screenshot = (artifacts / "default_page.png").string();
  }
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/";
  const support::ProcessResult run = support::RunProcess(
      {"node", "check_page.mjs", url, c.check, screenshot, extra}, NodeOptions(), 180s);
  EXPECT_TRUE(run.ExitedWith(0)) << run.error << (run.timed_out ? "timed out\n" : "") << run.out
                                 << run.err;
}

INSTANTIATE_TEST_SUITE_P(Answers, BrowserPageTest,
                         ::testing::Values(PageCase{"Success", "success", {}},
                                           PageCase{"ErrorMsg", "errormsg",
                                                    ErrorMsg("未检测到身份证"), "未检测到身份证"},
                                           PageCase{"NotJson", "notjson", NotJson()},
                                           PageCase{"Http500WithBody", "http500", Status(500)},
                                           PageCase{
                                               "Http500Empty", "http500-empty", {}, nullptr, true},
                                           PageCase{"TimeOut", "timeout", Delay(11000)}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace linkprobe::browser
