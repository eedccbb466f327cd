// The page transfer engine with a hand-moved clock. The test thread plays the receiver
// thread (it calls the hooks itself), and a loopback socket plays the device, so every
// page the engine sends is seen on the wire, sealed.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

#include "net/net_core.h"
#include "protocol/seal.h"
#include "transfer/transfer_engine.h"
#include "transfer/upload.h"
#include "transfer_test_util.h"

namespace linkprobe::transfer {
namespace {

using testing::FakeClock;
using testing::LoopbackPeer;
using testing::Packet;
using testing::ProgressWords;
using namespace std::chrono_literals;

const MacAddress kMac = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
const UnitId kUnit = {1, 2, 3, 4, 5, 6};
constexpr int64_t kStartTime = 1'700'000'000;
constexpr int kNoDatagramMs = 150;

TEST(RepeatPolicyTest, DefaultRuleByElapsedSeconds) {
  using Action = RepeatPolicy::Action;
  DefaultRepeatPolicy policy;
  const struct {
    int64_t elapsed;
    Action action;
  } cases[] = {{0, Action::kWait},    {1, Action::kWait},   {2, Action::kWait},
               {3, Action::kRepeat},  {6, Action::kRepeat}, {7, Action::kFail},
               {1000, Action::kFail}, {-1, Action::kFail},  {-1000, Action::kFail}};
  for (const auto& c : cases) {
    EXPECT_EQ(c.action, policy.Decide(kStartTime + c.elapsed, kStartTime)) << c.elapsed;
  }
}

class TransferEngineTest : public ::testing::Test {
 protected:
  TransferEngineTest()
      : core_(Config(peer_.port()), sink_, key_text_),
        engine_(core_, sink_, *image_, clock_, policy_) {}

  static net::EndpointConfig Config(uint16_t device_port) {
    net::EndpointConfig config;
    config.bind_address = "127.0.0.1";
    config.local_port = 0;
    config.destination = "127.0.0.1";
    config.device_port = device_port;
    return config;
  }

  void SetUp() override {
    ASSERT_NE(0, peer_.port());
    key_text_.Update("secret");
    core_.Open();
    ASSERT_GE(core_.endpoint().socket_handle(), 0);
  }
  void TearDown() override { core_.Close(); }

  // The default page placed at 0x2000 (pages 31..38) and the transfer started.
  void StartDefaultPage() {
    const PreparedUpload prepared = PrepareUpload(*image_, PageSource::DefaultPage());
    ASSERT_EQ(PrepareStatus::kPlaced, prepared.status);
    ASSERT_EQ(FILE_START_OFFSET + 1792, prepared.end);
    engine_.Start(kMac, kUnit);
  }

  // The next page request on the wire, opened; its page number, or -1 when none came.
  int ReceivePage(int timeout_ms = 3000) {
    auto packet = peer_.Receive(timeout_ms);
    if (!packet) return -1;
    EXPECT_EQ(0, OpenPacket(packet->data(), PasswordKeyFromText("secret")));
    EXPECT_EQ(CMD_WRITE_PAGE, PacketCommand(packet->data()));
    EXPECT_EQ(kMac, PacketMac(packet->data()));
    EXPECT_EQ(kUnit, PacketUnitId(packet->data()));
    const uint16_t page = PacketArgument(packet->data());
    EXPECT_LT(page, PAGE_COUNT);
    if (page < PAGE_COUNT) {
      EXPECT_EQ(0, std::memcmp(PacketPayload(packet->data()),
                               image_->image.data() + page * PAGE_SIZE, PAGE_SIZE));
    }
    return page;
  }

  // The device's opened acknowledgement of `page`, echoing the image's bytes.
  Packet Ack(uint16_t page) const {
    Packet ack{};
    SetPacketMac(ack.data(), kMac);
    SetPacketUnitId(ack.data(), kUnit);
    SetPacketCommand(ack.data(), REPLY_WRITE_PAGE);
    SetPacketArgument(ack.data(), page);
    if (page < PAGE_COUNT) {
      std::memcpy(PacketPayload(ack.data()), image_->image.data() + page * PAGE_SIZE, PAGE_SIZE);
    }
    return ack;
  }

  std::vector<net::Message> DrainMessages() {
    std::vector<net::Message> messages;
    while (auto m = sink_.TryPop()) messages.push_back(*m);
    return messages;
  }

  LoopbackPeer peer_;
  KeyText key_text_;
  net::QueueSink sink_;
  net::NetCore core_;
  std::unique_ptr<PageImage> image_ = std::make_unique<PageImage>();
  FakeClock clock_{kStartTime};
  DefaultRepeatPolicy policy_;
  TransferEngine engine_;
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

TEST_F(TransferEngineTest, RepeatsEveryPassFromThirdSecondAndFailsAtSeventh) {
  StartDefaultPage();
  engine_.TransferTick();
  ASSERT_EQ(31, ReceivePage());

  for (int second = 3; second <= 6; ++second) {
    clock_.Set(kStartTime + second);
    engine_.TransferTick();
    engine_.TransferTick();
    EXPECT_EQ(31, ReceivePage()) << second;
    EXPECT_EQ(31, ReceivePage()) << second;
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

TEST_F(TransferEngineTest, DuplicateAckResendsThePendingPageAndPostsAgain) {
  StartDefaultPage();
  engine_.TransferTick();
  ASSERT_EQ(31, ReceivePage());
  const Packet ack = Ack(31);
  engine_.AcceptPageAck(ack.data());
  ASSERT_EQ(32, ReceivePage());

  clock_.Set(kStartTime + 2);
  engine_.AcceptPageAck(ack.data());
  EXPECT_EQ(32, ReceivePage());
  EXPECT_EQ(-1, ReceivePage(kNoDatagramMs));
  const auto messages = DrainMessages();
  ASSERT_EQ(2u, messages.size());
  EXPECT_EQ(0, messages[1].lparam);
  EXPECT_EQ(1, CountPages(*image_).done);
  // The duplicate renewed the time too.
  clock_.Set(kStartTime + 4);
  engine_.TransferTick();
  EXPECT_EQ(-1, ReceivePage(kNoDatagramMs));
}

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
