// The network core over the in-process transport, where a socket adds nothing: the receiver
// thread, its classification and the window-thread dispatch run as in the programs, with
// simulated bridges answering inside the test's process.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "net/net_core.h"
#include "net_test_util.h"
#include "protocol/requests.h"
#include "sim/simulator.h"
#include "testkit/bridge_transport.h"
#include "testkit/in_process_transport.h"

namespace linkprobe::net::testing {
namespace {

using support::BridgeTransport;
using support::InProcessTransport;

// Keeps every event the dispatch hands over.
class Events final : public ReplyHandler {
 public:
  void OnReplyEvent(const ReplyEvent& event) override {
    // The stored event outlives the callback, and the tests read its outcome, source and config
    // later. Only the raw reply pointer has to be cleared.
    ReplyEvent copy = event;
    copy.reply = nullptr;  // the buffer is gone once the walk moves on
    seen.push_back(copy);
  }
  std::vector<ReplyEvent> seen;
};

// Handles every message the receiver thread has posted, as the window thread does.
void Pump(QueueSink& sink, NetCore& core, ReplyHandler& handler) {
  // TryPop does not wait, so the loop ends at the first empty moment. A caller first has to wait
  // until the receiver thread has handled everything sent, or later messages are missed. One
  // WM_NET_REPLY may stand for several replies, so the pops are not a count of them.
  while (const std::optional<Message> m = sink.TryPop()) {
    if (m->message == WM_NET_REPLY) core.OnNetReply(handler);
    if (m->message == WM_REPLY_UNVERIFIED) core.OnReplyUnverified(m->wparam, m->lparam, handler);
  }
}

// All bridges in the fleet share one password, and an empty one is a valid choice: the BothEmpty
// case below completes a sealed read with it.
std::vector<sim::BridgeSetup> Fleet(std::size_t count, const std::string& password) {
  std::vector<sim::BridgeSetup> fleet = sim::MakeFleet(sim::DefaultBridge(), count);
  for (sim::BridgeSetup& bridge : fleet) bridge.password = password;
  return fleet;
}

EndpointConfig AnyConfig() {
  EndpointConfig config;
  // Port 0 leaves the choice to the transport. The discovery test expects
  // InProcessTransport::kLocalPort back from the endpoint.
  config.local_port = 0;
  return config;
}

TEST(InProcessCoreTest, DiscoveryFillsTheTableFromEveryBridge) {
  // Declared before the core, and so destroyed after it: the core is handed a pointer to this
  // object's transport.
  BridgeTransport bridges(Fleet(3, ""));
  QueueSink sink;
  KeyText key;
  NetCore core(AnyConfig(), sink, key, &bridges.transport());
  ASSERT_EQ(OpenStatus::kOpen, core.Open());
  EXPECT_EQ(InProcessTransport::kLocalPort, core.endpoint().local_port());

  core.OnTimer(TIMER_DISCOVERY);
  // The wait has to come before Pump, which would otherwise find the queue empty and leave the
  // table unfilled.
  ASSERT_TRUE(bridges.transport().WaitHandled(kDeadline));
  Events events;
  Pump(sink, core, events);

  EXPECT_TRUE(events.seen.empty()) << "discovery answers go to the table only";
  ASSERT_EQ(3, core.table().device_count());
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    // Rows are found by MAC address, so the test does not depend on the order in which the three
    // bridges answer.
    const int row = core.table().FindRow(bridges.State(i).mac);
    ASSERT_GE(row, 0);
    EXPECT_EQ(BridgeTransport::BridgeAddress(i), core.table().row(row).source);
    EXPECT_FALSE(core.table().row(row).conflict());
  }
  const std::vector<support::SentDatagram> sent = bridges.transport().Sent();
  // One broadcast brings all three answers. A count of 1 also shows that the core sends nothing
  // back to the bridges it finds.
  ASSERT_EQ(1u, sent.size());
  EXPECT_EQ(PACKET_SIZE, sent[0].bytes.size());
  EXPECT_EQ(CMD_DISCOVER, PacketCommand(sent[0].bytes.data()));
  // The extra parentheses keep the macro from splitting the braced address at its commas.
  EXPECT_EQ((Ipv4Address{255, 255, 255, 255}), sent[0].address);
  EXPECT_EQ(DEVICE_PORT, sent[0].port);
  core.Close();
  EXPECT_EQ(SOCKET_ENDED, core.endpoint().socket_handle());
  EXPECT_FALSE(bridges.transport().is_open());
}

struct ReadCase {
  // Also becomes the suffix of the test's name, so it must be unique and hold only letters, digits
  // and underscores.
  const char* name;
  std::string bridge_password;
  std::string tool_password;
  ReplyOutcome outcome;
  bool config;  // the record came with the event
};

// GoogleTest finds this overload by argument type and prints the name instead of dumping the bytes
// of the struct.
void PrintTo(const ReadCase& c, std::ostream* os) {
  *os << c.name;
}

class InProcessReadTest : public ::testing::TestWithParam<ReadCase> {};

TEST_P(InProcessReadTest, ReadConfigOfTheSecondBridge) {
  const ReadCase& c = GetParam();
  BridgeTransport bridges(Fleet(2, c.bridge_password));
  QueueSink sink;
  KeyText key;
  key.Update(c.tool_password);
  NetCore core(AnyConfig(), sink, key, &bridges.transport());
  ASSERT_EQ(OpenStatus::kOpen, core.Open());
  core.OnTimer(TIMER_DISCOVERY);
  ASSERT_TRUE(bridges.transport().WaitHandled(kDeadline));
  Events events;
  Pump(sink, core, events);
  // A copy taken before the read request. Its MAC and configuration serve for comparison, but the
  // counters have to be fetched again at the end.
  const sim::BridgeState second = bridges.State(1);
  const int row = core.table().FindRow(second.mac);
  // A row is expected even in the Different case: discovery works without a shared password, and
  // only the read afterwards depends on it.
  ASSERT_GE(row, 0);

  RequestBytes request = ReadConfigRequest();
  // The return value is the number of bytes sent. Sending also makes the second bridge the current
  // target, without which its reply would raise no event.
  ASSERT_EQ(static_cast<int>(PACKET_SIZE), core.SendToDevice(row, request.data()));
  ASSERT_TRUE(bridges.transport().WaitHandled(kDeadline));
  Pump(sink, core, events);

  ASSERT_EQ(1u, events.seen.size());
  const ReplyEvent& event = events.seen[0];
  EXPECT_EQ(c.outcome, event.outcome);
  EXPECT_EQ(second.mac, event.mac);
  EXPECT_EQ(BridgeTransport::BridgeAddress(1), event.source);
  // Fatal on a mismatch, because the next step dereferences the optional.
  ASSERT_EQ(c.config, event.config.has_value());
  if (c.config) {
    EXPECT_EQ(0, std::memcmp(&second.config, &*event.config, sizeof(DeviceConfig)));
  }
  // The sum serves all cases: the bridge either reads its configuration or refuses, and exactly
  // one of these must have been counted.
  EXPECT_EQ(1u, bridges.State(1).counters.config_reads + bridges.State(1).counters.refusals);
  EXPECT_EQ(0u, bridges.State(0).counters.requests_opened + bridges.State(0).counters.refusals)
      << "the request named the second bridge only";
  core.Close();
}

INSTANTIATE_TEST_SUITE_P(
    Passwords, InProcessReadTest,
    ::testing::Values(ReadCase{"Shared", "gate-7", "gate-7", ReplyOutcome::kDone, true},
                      ReadCase{"BothEmpty", "", "", ReplyOutcome::kDone, true},
                      // The bridge cannot open the request and refuses in the clear.
                      ReadCase{"Different", "gate-7", "gate-8", ReplyOutcome::kRefused, false}),
    [](const auto& info) { return info.param.name; });

// Datagrams straight onto the queue: what the classification makes of each, seen from the
// window thread. Nothing that arrives ever makes the core send.
struct ArrivalCase {
  const char* name;
  Packet datagram;
  std::size_t size;
  // What a single copy should bring. The test repeats three times the outcomes other than
  // kUnverified, which it checks through the notices instead.
  std::vector<ReplyOutcome> outcomes;
  std::size_t notices;  // unverified notices left for the window thread
};

// Must be made from the same text that the arrival test gives to its KeyText, or the sealed cases
// would all end up unverified.
const PasswordKey kToolKey = PasswordKeyFromText("tool-key");
const PasswordKey kOtherKey = PasswordKeyFromText("other-key");
const SourceAddress kFrom = {{192, 0, 2, 77}, DEVICE_PORT};

std::vector<ArrivalCase> ArrivalCases() {
  const Packet read = MakeReply(REPLY_READ_CONFIG, 0, kMacA, kUnitA);
  // The same read reply comes sealed with the right key, sealed with the wrong one and unsealed;
  // the last two leave a notice because neither opens. The cases without outcomes fail
  // differently: the echo opens but carries a request command, the short one is dropped for its
  // length before any notice, and the other device's reply opens but does not match the target.
  return {
      {"SealedUnderTheKey", Sealed(read, kToolKey), PACKET_SIZE, {ReplyOutcome::kDone}, 0},
      {"SealedUnderAnotherKey",
       Sealed(read, kOtherKey),
       PACKET_SIZE,
       {ReplyOutcome::kUnverified},
       1},
      {"NotSealedAtAll", read, PACKET_SIZE, {ReplyOutcome::kUnverified}, 1},
      {"RefusalInTheClear",
       MakeReply(0xC2, 0, kMacA, kUnitA),
       PACKET_SIZE,
       {ReplyOutcome::kRefused},
       0},
      {"ARequestEchoed",
       Sealed(MakeReply(CMD_READ_CONFIG, 0, kMacA, kUnitA), kToolKey),
       PACKET_SIZE,
       {},
       0},
      {"ShortByOneByte", Sealed(read, kToolKey), PACKET_SIZE - 1, {}, 0},
      {"OtherDevice",
       Sealed(MakeReply(REPLY_READ_CONFIG, 0, kMacB, kUnitA), kToolKey),
       PACKET_SIZE,
       {},
       0},
  };
}

void PrintTo(const ArrivalCase& c, std::ostream* os) {
  *os << c.name;
}

class InProcessArrivalTest : public ::testing::TestWithParam<ArrivalCase> {};

TEST_P(InProcessArrivalTest, ClassifiedOnceEvenWhenRepeated) {
  const ArrivalCase& c = GetParam();
  InProcessTransport transport;
  QueueSink sink;
  KeyText key;
  key.Update("tool-key");
  NetCore core(AnyConfig(), sink, key, &transport);
  ASSERT_EQ(OpenStatus::kOpen, core.Open());
  // The target is set directly because SendToDevice would also send a request, and the test
  // requires a sent count of 0 at the end.
  core.SetTarget(kMacA, kUnitA);

  // The same datagram three times, as a device that answers every copy or a replay would.
  Events events;
  for (int copy = 0; copy < 3; ++copy) {
    ASSERT_TRUE(transport.Deliver(c.datagram.data(), c.size, kFrom));
  }
  ASSERT_TRUE(transport.WaitHandled(kDeadline));
  // Taken before Pump, since handling WM_REPLY_UNVERIFIED would consume the notices. Three
  // wrong-key copies leave 1 notice here, not 3.
  const std::vector<UnverifiedNotice> notices = core.endpoint().TakeUnverified();
  EXPECT_EQ(c.notices, notices.size()) << "identical notices are kept once";
  for (const UnverifiedNotice& n : notices) {
    EXPECT_EQ(kFrom, n.source);
    // The command can be compared although the datagram did not open, because sealing leaves the
    // header readable.
    EXPECT_EQ(PacketCommand(c.datagram.data()), n.command);
  }
  Pump(sink, core, events);

  std::vector<ReplyOutcome> once;
  for (const ReplyEvent& e : events.seen) {
    if (e.outcome == ReplyOutcome::kUnverified) continue;  // the notices were taken above
    once.push_back(e.outcome);
    EXPECT_EQ(kFrom, e.source);
  }
  std::vector<ReplyOutcome> expected;
  // For SealedUnderTheKey this builds three kDone entries. For SealedUnderAnotherKey the list
  // stays empty, as its only outcome is skipped.
  for (const ReplyOutcome o : c.outcomes) {
    if (o == ReplyOutcome::kUnverified) continue;
    for (int copy = 0; copy < 3; ++copy) expected.push_back(o);
  }
  EXPECT_EQ(expected, once) << "each copy is its own event; the window side decides";
  EXPECT_EQ(0u, transport.sent_count()) << "nothing is sent in answer to an arrival";
  core.Close();
}

INSTANTIATE_TEST_SUITE_P(Datagrams, InProcessArrivalTest, ::testing::ValuesIn(ArrivalCases()),
                         [](const auto& info) { return info.param.name; });

TEST(InProcessCoreTest, AFailedOpeningSendsNothing) {
  InProcessTransport transport;
  transport.SetOpenStatus(OpenStatus::kNoSocket);
  QueueSink sink;
  KeyText key;
  NetCore core(AnyConfig(), sink, key, &transport);
  EXPECT_EQ(OpenStatus::kNoSocket, core.Open());
  // With no socket open the tick must be harmless: it returns normally and the transport counts no
  // datagram.
  core.OnTimer(TIMER_DISCOVERY);
  EXPECT_EQ(0u, transport.sent_count());
  // Close is valid after a failed Open too, and still has to leave the handle at SOCKET_ENDED.
  core.Close();
  EXPECT_EQ(SOCKET_ENDED, core.endpoint().socket_handle());
}

}  // namespace
}  // namespace linkprobe::net::testing
