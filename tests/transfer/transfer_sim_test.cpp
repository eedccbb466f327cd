// The transfer end to end on loopback: the network core's receiver thread drives the engine
// on the real clock, and the in-process simulator plays the bridge.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "net/net_core.h"
#include "sim/simulator.h"
#include "testkit/fleet.h"
#include "tests/support/expectations.h"
#include "tests/support/wait_for.h"
#include "transfer/transfer_engine.h"
#include "transfer/upload.h"
#include "transfer_test_util.h"

namespace linkprobe::transfer {
namespace {

using namespace std::chrono_literals;
using testing::ProgressWords;

// Records the progress text at the moment each WM_FILE_PROGRESS is posted. The receiver
// thread posts right after it changed the page states, so the texts come out exactly as a
// window would show them if it handled every message at once.
class RecordingSink final : public net::MessageSink {
 public:
  explicit RecordingSink(const PageImage& image) : image_(image) {}
  void PostMessage(uint32_t message, uint64_t wparam, int64_t lparam) override {
    if (message == net::WM_FILE_PROGRESS) {
      std::lock_guard lock(mutex_);
      texts_.push_back(ProgressWords(ProgressOf(lparam, image_)));
    }
    queue_.PostMessage(message, wparam, lparam);
  }
  // Waits until a final word ("complete" or "failed") is posted; the words so far.
  std::vector<std::string> WaitForEnd(std::chrono::milliseconds timeout) {
    support::WaitFor(
        [&] {
          std::lock_guard lock(mutex_);
          return !texts_.empty() && (texts_.back() == "complete" || texts_.back() == "failed");
        },
        timeout, [&] { queue_.Wait(100ms); });
    std::lock_guard lock(mutex_);
    return texts_;
  }

 private:
  const PageImage& image_;
  net::QueueSink queue_;
  std::mutex mutex_;
  std::vector<std::string> texts_;
};

// The dialog's rule, counting the repeats it asks for.
class CountingRule final : public RepeatPolicy {
 public:
  Action Decide(int64_t now, int64_t last_progress_time) override {
    const Action action = rule_.Decide(now, last_progress_time);
    if (action == Action::kRepeat) repeats_.fetch_add(1, std::memory_order_relaxed);
    return action;
  }
  int repeats() const { return repeats_.load(std::memory_order_relaxed); }

 private:
  DefaultRepeatPolicy rule_;
  std::atomic<int> repeats_{0};
};

class TransferSimTest : public ::testing::Test {
 protected:
  void StartSimulator(const sim::UdpFaults& faults) {
    sim::SimulatorConfig config = support::LoopbackFleet();
    config.seed = 20240607;
    config.faults = faults;
    simulator_ = std::make_unique<sim::Simulator>(std::move(config));
    ASSERT_TRUE(simulator_->Start()) << simulator_->error();

    // The bridge has an empty password, which is also the key text's initial value.
    core_ = std::make_unique<net::NetCore>(support::LoopbackEndpoint(simulator_->port()), sink_,
                                           key_text_);
    engine_ = std::make_unique<TransferEngine>(*core_, sink_, *image_, clock_, policy_);
    core_->endpoint().SetTransferHooks(engine_.get());
    core_->Open();
  }

  void TearDown() override {
    if (core_) core_->Close();
    if (simulator_) simulator_->Stop();
  }

  void StartDefaultPage() {
    const auto bridge = sim::DefaultBridge();
    ASSERT_EQ(PrepareStatus::kPlaced, PrepareUpload(*image_, PageSource::DefaultPage()).status);
    engine_->Start(bridge.mac, bridge.unit_id);
  }

  // The page numbers of the write requests the simulator received, in order.
  std::vector<int> PagesReceived() const {
    std::vector<int> pages;
    for (const auto& datagram : simulator_->Log()) {
      if (datagram.direction == sim::Direction::kReceived && datagram.bytes.size() >= 32 &&
          PacketCommand(datagram.bytes.data()) == CMD_WRITE_PAGE) {
        pages.push_back(PacketArgument(datagram.bytes.data()));
      }
    }
    return pages;
  }

  // The tool's endpoint closed, so nothing more is sent; then a marker datagram from another
  // socket, queued behind everything the tool sent (loopback delivers within sendto); once
  // the simulator has logged it, the log holds every page request. The page numbers, in order.
  std::vector<int> PagesReceivedAfterTheTool() {
    core_->Close();
    testing::LoopbackPeer marker_sender;
    testing::Packet marker{};
    marker.fill(0xA5);
    EXPECT_TRUE(marker_sender.SendTo(simulator_->port(), marker));
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    bool seen = false;
    while (!seen && std::chrono::steady_clock::now() < deadline) {
      simulator_->WaitForReceived(simulator_->received_count() + 1, 100ms);
      for (const auto& datagram : simulator_->Log()) {
        seen = seen || (datagram.direction == sim::Direction::kReceived &&
                        datagram.bytes.size() == marker.size() &&
                        std::equal(marker.begin(), marker.end(), datagram.bytes.begin()));
      }
    }
    EXPECT_TRUE(seen) << "the simulator never logged the marker";
    return PagesReceived();
  }

  // Every page of the transfer lies in the bridge's flash exactly as in the image.
  void ExpectFlashHoldsTheImage() const {
    const sim::BridgeState state = simulator_->State(0);
    ASSERT_EQ(IMAGE_SIZE, state.flash.size());
    int pages = 0;
    for (std::size_t page = 0; page < PAGE_COUNT; ++page) {
      if (image_->page_state[page].load() == PAGE_IDLE) continue;
      ++pages;
      EXPECT_EQ(0, std::memcmp(state.flash.data() + page * PAGE_SIZE,
                               image_->image.data() + page * PAGE_SIZE, PAGE_SIZE))
          << "page " << page;
    }
    EXPECT_EQ(8, pages);
    EXPECT_TRUE(support::HoldsPage(*simulator_, 0, std::string(DefaultPage())));
  }

  std::unique_ptr<PageImage> image_ = std::make_unique<PageImage>();
  KeyText key_text_;
  RecordingSink sink_{*image_};
  SystemClock clock_;
  CountingRule policy_;
  std::unique_ptr<sim::Simulator> simulator_;
  std::unique_ptr<net::NetCore> core_;
  std::unique_ptr<TransferEngine> engine_;
};

TEST_F(TransferSimTest, DefaultPageGoesOutInOrderAndLandsInFlash) {
  StartSimulator({});
  StartDefaultPage();
  const auto texts = sink_.WaitForEnd(10s);
  EXPECT_EQ((std::vector<std::string>{"13%", "25%", "38%", "50%", "63%", "75%", "88%", "complete"}),
            texts);
  EXPECT_FALSE(engine_->TransferActive());
  EXPECT_EQ((std::vector<int>{31, 32, 33, 34, 35, 36, 37, 38}), PagesReceived());
  ExpectFlashHoldsTheImage();
}

// A bridge that sends every answer twice: the second answer of each page finds it done, so it
// neither sends anything nor shows progress. Each page is written once, plus the repeats the
// rule asked for if the machine stalled the loop for seconds.
TEST_F(TransferSimTest, DuplicatedAnswersAddNoWrites) {
  sim::UdpFaults faults;
  faults.duplicate_replies = true;
  StartSimulator(faults);
  StartDefaultPage();
  const auto texts = sink_.WaitForEnd(30s);
  EXPECT_EQ((std::vector<std::string>{"13%", "25%", "38%", "50%", "63%", "75%", "88%", "complete"}),
            texts);
  EXPECT_FALSE(engine_->TransferActive());
  const auto pages = PagesReceivedAfterTheTool();
  std::map<int, int> writes;
  for (int page : pages) ++writes[page];
  const int repeats = policy_.repeats();
  EXPECT_EQ(8u, writes.size());
  for (int page = 31; page <= 38; ++page) {
    EXPECT_GE(writes[page], 1) << "page " << page;
    EXPECT_LE(writes[page], 1 + repeats) << "page " << page;
  }
  EXPECT_EQ(8 + repeats, static_cast<int>(pages.size()));
  ExpectFlashHoldsTheImage();
}

TEST_F(TransferSimTest, CompletesDespiteLostDatagrams) {
  sim::UdpFaults faults;
  faults.drop_requests_pct = 20;
  faults.drop_replies_pct = 20;
  StartSimulator(faults);
  StartDefaultPage();
  // Each loss costs the two to three seconds before the repeat.
  const auto texts = sink_.WaitForEnd(90s);
  ASSERT_FALSE(texts.empty());
  EXPECT_EQ("complete", texts.back());
  for (const auto& text : texts) EXPECT_NE("failed", text);
  EXPECT_FALSE(engine_->TransferActive());
  const auto pages = PagesReceived();
  EXPECT_GT(pages.size(), 8u);  // the seed loses some: repeats were needed
  ExpectFlashHoldsTheImage();
}

TEST_F(TransferSimTest, SilentDeviceFailsAfterTheTimeOut) {
  sim::UdpFaults faults;
  faults.silent = true;
  StartSimulator(faults);
  const auto begin = std::chrono::steady_clock::now();
  StartDefaultPage();
  const auto texts = sink_.WaitForEnd(15s);
  const auto elapsed = std::chrono::steady_clock::now() - begin;
  EXPECT_EQ(std::vector<std::string>{"failed"}, texts);
  EXPECT_FALSE(engine_->TransferActive());
  // Six to seven seconds after the first send, by whole seconds of the calendar clock.
  EXPECT_GE(elapsed, 5900ms);
  const auto pages = PagesReceived();
  ASSERT_GT(pages.size(), 1u);  // sent once, then repeated from the third second
  for (int page : pages) EXPECT_EQ(31, page);
}

}  // namespace
}  // namespace linkprobe::transfer
