// The page transfer engine with a hand-moved clock. The test thread plays the receiver
// thread (it calls the hooks itself), and a loopback socket plays the device, so every
// page the engine sends is seen on the wire, sealed.
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <vector>

#include "net/net_core.h"
#include "transfer/transfer_engine.h"
#include "transfer/upload.h"
#include "transfer_test_util.h"

namespace linkprobe::transfer {
namespace {

using testing::kMac;
using testing::kNoDatagramMs;
using testing::kStartTime;
using testing::kUnit;
using testing::Packet;
using testing::ProgressWords;

TEST(RepeatPolicyTest, DefaultRuleByElapsedSecondsOnceASecond) {
  using Action = RepeatPolicy::Action;
  DefaultRepeatPolicy policy;
  // `again`: a second pass in the same second, from the same progress time.
  const struct {
    int64_t elapsed;
    Action first;
    Action again;
  } cases[] = {{0, Action::kWait, Action::kWait},   {1, Action::kWait, Action::kWait},
               {2, Action::kWait, Action::kWait},   {3, Action::kRepeat, Action::kWait},
               {4, Action::kRepeat, Action::kWait}, {6, Action::kRepeat, Action::kWait},
               {7, Action::kFail, Action::kFail},   {1000, Action::kFail, Action::kFail},
               {-1, Action::kFail, Action::kFail},  {-1000, Action::kFail, Action::kFail}};
  for (const auto& c : cases) {
    EXPECT_EQ(c.first, policy.Decide(kStartTime + c.elapsed, kStartTime)) << c.elapsed;
    EXPECT_EQ(c.again, policy.Decide(kStartTime + c.elapsed, kStartTime)) << c.elapsed;
  }
  // The same second counted from a newer progress time is a new stall: it repeats.
  EXPECT_EQ(Action::kRepeat, policy.Decide(kStartTime + 6, kStartTime + 3));
}

class TransferEngineTest : public ::testing::Test, protected testing::EngineRig {
 protected:
  TransferEngineTest() : EngineRig(std::make_unique<DefaultRepeatPolicy>()) {}
  void SetUp() override { OpenRig(); }
};

TEST_F(TransferEngineTest, FirstPassSendsDirectoryPageThenWaits) {
  engine_.TransferTick();  // idle: nothing
  EXPECT_EQ(-1, ReceivePage(kNoDatagramMs));

  StartDefaultPage();
  EXPECT_TRUE(engine_.TransferActive());
  EXPECT_EQ(core_.target().mac, kMac);
  EXPECT_EQ(core_.target().unit_id, kUnit);

  engine_.TransferTick();
  EXPECT_EQ(31, ReceivePage());
  for (int second = 0; second <= 2; ++second) {
    clock_.Set(kStartTime + second);
    engine_.TransferTick();
    engine_.TransferTick();
  }
  EXPECT_EQ(-1, ReceivePage(kNoDatagramMs));
  EXPECT_EQ(0u, sink_.size());
}

TEST_F(TransferEngineTest, RepeatsOnceASecondFromTheThirdAndFailsAtTheSeventh) {
  StartDefaultPage();
  engine_.TransferTick();
  ASSERT_EQ(31, ReceivePage());

  for (int second = 3; second <= 6; ++second) {
    clock_.Set(kStartTime + second);
    engine_.TransferTick();
    engine_.TransferTick();
    EXPECT_EQ(31, ReceivePage()) << second;
    EXPECT_EQ(-1, ReceivePage(0)) << second;  // one copy, however many passes
  }
  EXPECT_EQ(0u, sink_.size());

  clock_.Set(kStartTime + 7);
  engine_.TransferTick();
  EXPECT_FALSE(engine_.TransferActive());
  EXPECT_EQ(-1, ReceivePage(kNoDatagramMs));
  const auto messages = DrainMessages();
  ASSERT_EQ(1u, messages.size());
  EXPECT_EQ(net::WM_FILE_PROGRESS, messages[0].message);
  EXPECT_EQ(0u, messages[0].wparam);
  EXPECT_EQ(-1, messages[0].lparam);
  EXPECT_EQ("failed", ProgressWords(ProgressOf(messages[0].lparam, *image_)));

  engine_.TransferTick();  // ended: nothing more
  EXPECT_EQ(-1, ReceivePage(kNoDatagramMs));
  EXPECT_EQ(0u, sink_.size());
}

TEST_F(TransferEngineTest, ClockSetBackEndsTheTransfer) {
  StartDefaultPage();
  engine_.TransferTick();
  ASSERT_EQ(31, ReceivePage());
  clock_.Set(kStartTime - 1);
  engine_.TransferTick();
  EXPECT_FALSE(engine_.TransferActive());
  const auto messages = DrainMessages();
  ASSERT_EQ(1u, messages.size());
  EXPECT_EQ(-1, messages[0].lparam);
}

TEST_F(TransferEngineTest, AcceptedAckSendsNextPageAndRenewsTheTime) {
  StartDefaultPage();
  engine_.TransferTick();
  ASSERT_EQ(31, ReceivePage());

  clock_.Set(kStartTime + 5);  // a repeat would be due, but the ack comes first
  const Packet ack = Ack(31);
  engine_.AcceptPageAck(ack.data());
  EXPECT_EQ(32, ReceivePage());
  EXPECT_EQ(PAGE_DONE, image_->page_state[31].load());
  auto messages = DrainMessages();
  ASSERT_EQ(1u, messages.size());
  EXPECT_EQ(net::WM_FILE_PROGRESS, messages[0].message);
  EXPECT_EQ(0, messages[0].lparam);
  EXPECT_EQ("13%", ProgressWords(ProgressOf(0, *image_)));

  // The time was renewed at the acceptance: two seconds later no repeat, at three one.
  clock_.Set(kStartTime + 7);
  engine_.TransferTick();
  EXPECT_EQ(-1, ReceivePage(kNoDatagramMs));
  clock_.Set(kStartTime + 8);
  engine_.TransferTick();
  EXPECT_EQ(32, ReceivePage());
  EXPECT_TRUE(engine_.TransferActive());
}

TEST_F(TransferEngineTest, ForeignOrAlteredAcksChangeNothing) {
  StartDefaultPage();
  engine_.TransferTick();
  ASSERT_EQ(31, ReceivePage());

  struct Case {
    const char* name;
    Packet ack;
  };
  std::vector<Case> cases;
  cases.push_back({"other device", Ack(31)});
  cases.back().ack[OFF_DEVICE_MAC + 5] ^= 1;
  cases.push_back({"other unit", Ack(31)});
  cases.back().ack[OFF_UNIT_ID] ^= 0x80;
  cases.push_back({"page 1408", Ack(1408)});
  cases.push_back({"page 65535", Ack(65535)});
  for (std::size_t byte : {std::size_t{0}, std::size_t{3}, std::size_t{255}}) {
    cases.push_back({"one changed byte", Ack(31)});
    cases.back().ack[OFF_PAYLOAD + byte] ^= 0x01;
  }
  // Page 32 has not been sent yet, but a matching echo would be taken: this one differs.
  cases.push_back({"changed byte of a later page", Ack(32)});
  cases.back().ack[OFF_PAYLOAD + 100] ^= 0x40;

  for (const Case& c : cases) {
    engine_.AcceptPageAck(c.ack.data());
    EXPECT_EQ(0u, sink_.size()) << c.name;
  }
  EXPECT_EQ(-1, ReceivePage(kNoDatagramMs));
  EXPECT_EQ(0, CountPages(*image_).done);
  EXPECT_EQ(8, CountPages(*image_).total);

  // The repeat and time-out rules go on as if nothing had come.
  clock_.Set(kStartTime + 3);
  engine_.TransferTick();
  EXPECT_EQ(31, ReceivePage());
  clock_.Set(kStartTime + 7);
  engine_.TransferTick();
  EXPECT_FALSE(engine_.TransferActive());
}

// What each run of passes and acknowledgements puts on the wire and posts. Times are in
// seconds from the first send; a pass is one turn of the receive loop.
struct AckCase {
  const char* name;
  std::vector<testing::EngineRig::Event> events;
  std::vector<int> written;     // page requests on the wire, in order
  std::vector<int64_t> posted;  // lParams of the WM_FILE_PROGRESS messages
  bool active_at_end;
};

void PrintTo(const AckCase& c, std::ostream* os) {
  *os << c.name;
}

testing::EngineRig::Event PassAt(int64_t second) {
  return testing::EngineRig::PassAt(second * 1000);
}
testing::EngineRig::Event AckAt(int64_t second, uint16_t page) {
  return testing::EngineRig::AckAt(second * 1000, page);
}

std::vector<AckCase> AckCases() {
  std::vector<AckCase> cases;
  // A done page acknowledged again sends nothing, posts nothing and renews no time.
  cases.push_back({"DonePageAgain",
                   {PassAt(0), AckAt(0, 31), AckAt(1, 31), AckAt(2, 31), PassAt(2),
                    // The time stayed at the acceptance: page 32 is repeated at the third second.
                    PassAt(3), PassAt(3)},
                   {31, 32, 32},
                   {0},
                   true});
  {
    // A device that answers every copy twice: one write a page, one message a page.
    AckCase c{"EveryAnswerTwice", {PassAt(0)}, {}, {}, false};
    for (uint16_t page = 31; page <= 38; ++page) {
      c.events.push_back(AckAt(0, page));
      c.events.push_back(AckAt(0, page));
      c.written.push_back(page);
      c.posted.push_back(0);
    }
    cases.push_back(std::move(c));
  }
  // Valid echoes of all-zero pages outside the file (anyone can make them while the
  // password is empty) neither count nor keep the transfer from failing at the 7th second.
  cases.push_back({"PagesOutsideTheTransfer",
                   {PassAt(0), AckAt(1, 0), AckAt(2, 30), PassAt(2), AckAt(3, 39), PassAt(3),
                    AckAt(4, 1407), PassAt(4), PassAt(5), AckAt(6, 40), PassAt(6), PassAt(7)},
                   {31, 31, 31, 31, 31},
                   {-1},
                   false});
  // A slow device: page 31 is answered after the repeats of the 3rd and 4th second, and the
  // answers to those repeats come after it is done; page 32 is answered twice.
  cases.push_back(
      {"SlowDevice",
       {PassAt(0), PassAt(1), PassAt(2), PassAt(3), PassAt(3), PassAt(4), PassAt(4), AckAt(4, 31),
        AckAt(4, 31), PassAt(5), AckAt(5, 31), PassAt(6), AckAt(7, 32), PassAt(7), AckAt(8, 32)},
       {31, 31, 31, 32, 33},
       {0, 0},
       true});
  // An echo of a later pending page counts, but the page in flight still waits for its own
  // answer rather than going out again.
  cases.push_back({"LaterPendingPage",
                   {PassAt(0), AckAt(1, 33), AckAt(1, 33), AckAt(1, 31), AckAt(1, 32)},
                   {31, 32, 34},
                   {0, 0, 0},
                   true});
  return cases;
}

class AckScenarioTest : public TransferEngineTest, public ::testing::WithParamInterface<AckCase> {};

TEST_P(AckScenarioTest, WritesAndProgress) {
  const AckCase& c = GetParam();
  StartDefaultPage();
  EXPECT_EQ(c.written, Play(c.events));
  std::vector<int64_t> posted;
  for (const auto& m : DrainMessages()) {
    EXPECT_EQ(net::WM_FILE_PROGRESS, m.message);
    posted.push_back(m.lparam);
  }
  EXPECT_EQ(c.posted, posted);
  EXPECT_EQ(c.active_at_end, engine_.TransferActive());
}

INSTANTIATE_TEST_SUITE_P(Engine, AckScenarioTest, ::testing::ValuesIn(AckCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TransferEngineTest, LastAcceptanceEndsTheTransfer) {
  StartDefaultPage();
  engine_.TransferTick();
  std::vector<int> sent{ReceivePage()};
  std::vector<std::string> texts;
  while (engine_.TransferActive() && sent.size() < 20) {
    const Packet ack = Ack(static_cast<uint16_t>(sent.back()));
    engine_.AcceptPageAck(ack.data());
    for (const auto& m : DrainMessages())
      texts.push_back(ProgressWords(ProgressOf(m.lparam, *image_)));
    if (engine_.TransferActive()) sent.push_back(ReceivePage());
  }
  EXPECT_EQ((std::vector<int>{31, 32, 33, 34, 35, 36, 37, 38}), sent);
  EXPECT_EQ((std::vector<std::string>{"13%", "25%", "38%", "50%", "63%", "75%", "88%", "complete"}),
            texts);
  EXPECT_EQ(-1, engine_.SendNextPage());
  EXPECT_EQ(-1, ReceivePage(kNoDatagramMs));
}

TEST_F(TransferEngineTest, NothingPendingEndsAtTheFirstPassWithoutMessage) {
  engine_.Start(kMac, kUnit);
  ASSERT_TRUE(engine_.TransferActive());
  engine_.TransferTick();
  EXPECT_FALSE(engine_.TransferActive());
  EXPECT_EQ(-1, ReceivePage(kNoDatagramMs));
  EXPECT_EQ(0u, sink_.size());
}

TEST_F(TransferEngineTest, PreparedUploadStartsFromACleanImage) {
  // Left over from an earlier transfer: a byte and a page done.
  image_->image[5] = 0xAA;
  image_->page_state[40].store(PAGE_DONE);
  const PreparedUpload refused =
      PrepareUpload(*image_, PageSource::File("/nonexistent-dir-for-linkprobe/index.html"));
  ASSERT_EQ(PrepareStatus::kNotLoaded, refused.status);
  EXPECT_EQ(0, image_->image[5]);
  EXPECT_EQ(0, CountPages(*image_).total);

  image_->image[5] = 0xAA;
  image_->page_state[40].store(PAGE_DONE);
  const PreparedUpload prepared = PrepareUpload(*image_, PageSource::DefaultPage());
  ASSERT_EQ(PrepareStatus::kPlaced, prepared.status);
  EXPECT_EQ(0, image_->image[5]);
  EXPECT_EQ(8, CountPages(*image_).total);
  engine_.Start(kMac, kUnit);
  EXPECT_TRUE(engine_.TransferActive());
  engine_.TransferTick();
  EXPECT_EQ(31, ReceivePage());
  // Every page of the default page, in order, and nothing beyond it.
  for (int page = 32; page <= 38; ++page) {
    const Packet ack = Ack(static_cast<uint16_t>(page - 1));
    engine_.AcceptPageAck(ack.data());
    EXPECT_EQ(page, ReceivePage());
  }
  const Packet last = Ack(38);
  engine_.AcceptPageAck(last.data());
  EXPECT_FALSE(engine_.TransferActive());
  EXPECT_EQ(-1, ReceivePage(kNoDatagramMs));
  EXPECT_EQ(8, CountPages(*image_).done);
}

TEST(ProgressOfTest, KindAndCounts) {
  const struct {
    int64_t lparam;
    int done;
    int total;
    ProgressKind kind;
  } cases[] = {
      {-1, 3, 8, ProgressKind::kFailed},      {1, 8, 8, ProgressKind::kFailed},
      {0, 8, 8, ProgressKind::kComplete},     {0, 0, 0, ProgressKind::kComplete},
      {0, 1, 8, ProgressKind::kPageAccepted}, {0, 1376, 1377, ProgressKind::kPageAccepted},
  };
  for (const auto& c : cases) {
    const TransferProgress p = ProgressOf(c.lparam, c.done, c.total);
    EXPECT_EQ(c.kind, p.kind) << c.lparam << " " << c.done << "/" << c.total;
    EXPECT_EQ(c.done, p.done);
    EXPECT_EQ(c.total, p.total);
  }
}

TEST(ProgressPercentTest, SinglePrecisionStepsAndHalvesUp) {
  const struct {
    int done;
    int total;
    int percent;
  } cases[] = {
      {1, 8, 13}, {2, 8, 25},   {3, 8, 38},        {5, 8, 63}, {7, 8, 88}, {21, 40, 52},
      {1, 20, 5}, {1, 1377, 0}, {1376, 1377, 100}, {0, 2, 0},  {1, 2, 50},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.percent, ProgressPercent(c.done, c.total)) << c.done << "/" << c.total;
  }
}

}  // namespace
}  // namespace linkprobe::transfer
