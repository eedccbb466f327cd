// The page transfer against a simulated bridge inside the test's process: the endpoint's
// receiver thread drives the engine as in the programs, the clock stands still and the rule
// never repeats, so every page write the bridge sees is one the acknowledgements asked for.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "net/net_core.h"
#include "sim/simulator.h"
#include "testkit/bridge_transport.h"
#include "transfer/transfer_engine.h"
#include "transfer/upload.h"

namespace linkprobe::transfer {
namespace {

using namespace std::chrono_literals;

class StillClock final : public Clock {
 public:
  int64_t Now() override { return 5000; }
};

// Waits for ever: with the clock standing still nothing is ever repeated or given up.
class NeverRepeat final : public RepeatPolicy {
 public:
  Action Decide(int64_t, int64_t) override { return Action::kWait; }
};

struct CopiesCase {
  const char* name;
  int copies;
};

void PrintTo(const CopiesCase& c, std::ostream* os) {
  *os << c.name;
}

class TransferInProcessTest : public ::testing::TestWithParam<CopiesCase> {};

TEST_P(TransferInProcessTest, EachPageIsWrittenOnceWhateverTheAnswersRepeat) {
  support::BridgeTransport bridges({sim::DefaultBridge()});
  bridges.SetCopiesPerAnswer(GetParam().copies);
  net::QueueSink sink;
  KeyText key;  // empty, as the default bridge's password
  net::NetCore core(net::EndpointConfig{}, sink, key, &bridges.transport());
  PageImage image;
  StillClock clock;
  NeverRepeat policy;
  TransferEngine engine(core, sink, image, clock, policy);
  core.endpoint().SetTransferHooks(&engine);
  ASSERT_EQ(net::OpenStatus::kOpen, core.Open());

  ASSERT_EQ(PrepareStatus::kPlaced, PrepareUpload(image, PageSource::DefaultPage()).status);
  const sim::BridgeSetup bridge = sim::DefaultBridge();
  engine.Start(bridge.mac, bridge.unit_id);
  // The first tick sends the first page; each acknowledgement, handled before the receiver
  // comes back for the next datagram, has already brought the next page's answer.
  ASSERT_TRUE(bridges.transport().WaitFreshPass(10s));
  ASSERT_TRUE(bridges.transport().WaitHandled(10s));
  EXPECT_FALSE(engine.TransferActive());

  std::vector<int> pages;
  for (const support::SentDatagram& sent : bridges.transport().Sent()) {
    ASSERT_EQ(PACKET_SIZE, sent.bytes.size());
    EXPECT_EQ(CMD_WRITE_PAGE, PacketCommand(sent.bytes.data()));
    pages.push_back(PacketArgument(sent.bytes.data()));
  }
  EXPECT_EQ((std::vector<int>{31, 32, 33, 34, 35, 36, 37, 38}), pages);
  EXPECT_EQ(8u, bridges.State(0).counters.page_writes);

  std::vector<int64_t> progress;
  while (const std::optional<net::Message> m = sink.TryPop()) {
    if (m->message == net::WM_FILE_PROGRESS) progress.push_back(m->lparam);
  }
  EXPECT_EQ(std::vector<int64_t>(8, 0), progress) << "one progress message per page, no failure";

  const sim::BridgeState state = bridges.State(0);
  for (std::size_t page = 31; page <= 38; ++page) {
    EXPECT_EQ(0, std::memcmp(state.flash.data() + page * PAGE_SIZE,
                             image.image.data() + page * PAGE_SIZE, PAGE_SIZE))
        << "page " << page;
  }
  core.Close();
}

INSTANTIATE_TEST_SUITE_P(Answers, TransferInProcessTest,
                         ::testing::Values(CopiesCase{"Once", 1}, CopiesCase{"Twice", 2},
                                           CopiesCase{"FiveTimes", 5}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace linkprobe::transfer
