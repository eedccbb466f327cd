// Discovery tick, addressing and reply dispatch, with a peer on loopback playing the device.
#include "net/net_core.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "net_test_util.h"

namespace linkprobe::net::testing {
namespace {

// Has to match the text that Key() puts into key_. Replies sealed with the wrong key stand for
// datagrams the core cannot open.
const PasswordKey kRightKey = PasswordKeyFromText("right-pass");
const PasswordKey kWrongKey = PasswordKeyFromText("wrong-pass");

const char* const kDone = "done";
const char* const kRefused = "refused";
const char* const kUnverified = "unverified";
const char* const kPasswordChanged = "password changed";

// The switch has no default, so a compiler can warn when an outcome is added. The fallback "?"
// equals none of the expected names and makes a comparison fail.
const char* OutcomeName(ReplyOutcome outcome) {
  switch (outcome) {
    case ReplyOutcome::kDone:
      return kDone;
    case ReplyOutcome::kRefused:
      return kRefused;
    case ReplyOutcome::kUnverified:
      return kUnverified;
    case ReplyOutcome::kPasswordChanged:
      return kPasswordChanged;
  }
  return "?";
}

// Records each event as "apply" (a configuration record came with it) and its outcome.
class RecordingHandler final : public ReplyHandler {
 public:
  void OnReplyEvent(const ReplyEvent& event) override {
    // A reply with a configuration leaves two entries, "apply" and then its outcome; others leave
    // one. The packet is copied here because the reply pointer is only good during the callback.
    if (event.config) {
      EXPECT_NE(nullptr, event.reply);
      Packet p;
      std::copy(event.reply, event.reply + PACKET_SIZE, p.begin());
      applied.push_back(p);
      configs.push_back(*event.config);
      events.push_back("apply");
    }
    events.push_back(OutcomeName(event.outcome));
    // Keeps the reply pointer but not the bytes behind it. Tests may compare last.reply with null,
    // but must read packet contents from applied.
    last = event;
  }

  std::vector<Packet> applied;
  std::vector<DeviceConfig> configs;
  std::vector<std::string> events;
  ReplyEvent last;
};

class NetCoreTest : public ::testing::Test {
 protected:
  // Key() runs while the members are being initialized, so the password is already in place when
  // the core receives its reference to key_.
  NetCoreTest() : core_(LoopbackConfig(peer_.port()), sink_, Key()) {}

  const KeyText& Key() {
    key_.Update("right-pass");
    return key_;
  }
  void SetUp() override {
    // Port 0 means that the peer could not create or bind its socket. The failure stops here
    // instead of appearing later as a missing message.
    ASSERT_NE(0, peer_.port());
    core_.Open();
    ASSERT_GE(core_.endpoint().socket_handle(), 0);
  }
  void TearDown() override { core_.Close(); }

  void Send(const Packet& p) { peer_.SendTo(core_.endpoint().local_port(), p); }

  // Waits up to kDeadline and reports a timeout as a non-fatal failure. The result may therefore
  // be empty, and callers check it before use.
  std::optional<Message> Next() {
    std::optional<Message> m = sink_.Wait(kDeadline);
    EXPECT_TRUE(m.has_value()) << "no message from the receiver thread";
    return m;
  }

  // Handles `count` messages the way the window thread does.
  void Pump(int count) {
    for (int i = 0; i < count; ++i) {
      const std::optional<Message> m = Next();
      if (!m) return;
      if (m->message == WM_NET_REPLY) core_.OnNetReply(handler_);
      if (m->message == WM_REPLY_UNVERIFIED) {
        core_.OnReplyUnverified(m->wparam, m->lparam, handler_);
      }
    }
  }

  // A device becomes row `expected_row` of the table.
  void Discover(const MacAddress& mac, const UnitId& unit, int expected_row) {
    Send(MakeDiscoveryReply(mac, unit, {10, 0, 0, 5}, "dev"));
    Pump(1);
    ASSERT_EQ(expected_row + 1, core_.table().device_count());
  }

  // The order of these members matters. The core is built from the peer's port, the sink and the
  // key, so they must come before it; in the reverse order of destruction they also outlast it.
  Peer peer_;
  KeyText key_;
  QueueSink sink_;
  NetCore core_;
  RecordingHandler handler_;
};

TEST_F(NetCoreTest, DiscoveryTickSendsTheBareRequestAndOtherTimersNothing) {
  core_.OnTimer(1);
  core_.OnTimer(3);
  core_.OnTimer(TIMER_DISCOVERY);
  // Datagrams from one socket arrive in order: had timer 1 or 3 sent, it would come first.
  const Bytes wire = peer_.Receive();
  ASSERT_EQ(PACKET_SIZE, wire.size());
  const std::string tag = "ORVANTE_LINKPROBE";
  EXPECT_EQ(tag, std::string(wire.begin(), wire.begin() + 17));
  // The tag fills bytes 0 to 16. Only the byte at OFF_COMMAND is exempt from the zero check, so
  // address, unit id and payload must all be empty and the request goes out unsealed.
  for (std::size_t i = 17; i < PACKET_SIZE; ++i) {
    if (i == OFF_COMMAND) continue;
    EXPECT_EQ(0, wire[i]) << "byte " << i;
  }
  EXPECT_EQ(CMD_DISCOVER, PacketCommand(wire.data()));
}

TEST_F(NetCoreTest, ReadConfigRoundTripAppliesOnceThenReportsSuccess) {
  Discover(kMacA, kUnitA, 0);

  Packet request{};
  SetPacketCommand(request.data(), CMD_READ_CONFIG);
  // The request holds nothing but a command. SendToDevice adds the row's MAC address and unit id,
  // seals the packet and remembers the device as the target for replies.
  EXPECT_EQ(static_cast<int>(PACKET_SIZE), core_.SendToDevice(0, request.data()));
  EXPECT_TRUE(core_.target().set);
  EXPECT_EQ(kMacA, core_.target().mac);
  EXPECT_EQ(kUnitA, core_.target().unit_id);

  Bytes wire = peer_.Receive();
  ASSERT_EQ(PACKET_SIZE, wire.size());
  EXPECT_EQ(kMacA, PacketMac(wire.data()));
  EXPECT_EQ(kUnitA, PacketUnitId(wire.data()));
  EXPECT_EQ(CMD_READ_CONFIG, PacketCommand(wire.data()));
  // OpenPacket returns 0 when the key fits. The header fields above were read before this call, as
  // they travel in the clear.
  EXPECT_EQ(0, OpenPacket(wire.data(), kRightKey));

  // The salt 0x11 makes the payload start 0x11, 0x10, 0x13. Sealed works on its own copy, so
  // config keeps the plain bytes for the comparisons below.
  const Packet config = MakeReply(REPLY_READ_CONFIG, 0, kMacA, kUnitA, 0x11);
  Send(Sealed(config, kRightKey));
  Pump(1);
  EXPECT_EQ((std::vector<std::string>{"apply", kDone}), handler_.events);
  ASSERT_EQ(1u, handler_.applied.size());
  EXPECT_TRUE(std::equal(config.begin() + OFF_PAYLOAD, config.end(),
                         handler_.applied[0].begin() + OFF_PAYLOAD))
      << "the configuration arrives deciphered";
  ASSERT_EQ(1u, handler_.configs.size());
  EXPECT_EQ(0, std::memcmp(&handler_.configs[0], config.data() + OFF_PAYLOAD, sizeof(DeviceConfig)))
      << "the record is the payload's first 42 bytes";
  EXPECT_EQ(REPLY_READ_CONFIG, handler_.last.command);
  EXPECT_EQ(kMacA, handler_.last.mac);
  EXPECT_EQ(kUnitA, handler_.last.unit_id);
}

TEST_F(NetCoreTest, SendToDeviceOutsideTheTableSendsNothing) {
  Discover(kMacA, kUnitA, 0);
  Packet request{};
  SetPacketCommand(request.data(), CMD_REBOOT);
  // With one device in the table, 1 is the first index past the end. Both bad indexes must also
  // leave the target unset, or later replies could match a device that was never addressed.
  EXPECT_EQ(-1, core_.SendToDevice(1, request.data()));
  EXPECT_EQ(-1, core_.SendToDevice(-1, request.data()));
  EXPECT_FALSE(core_.target().set);
  // The tick serves as a marker: had a rejected reboot gone out, it would reach the peer ahead of
  // the discovery request.
  core_.OnTimer(TIMER_DISCOVERY);
  EXPECT_EQ(CMD_DISCOVER, PacketCommand(peer_.Receive().data())) << "the first datagram sent";
}

TEST_F(NetCoreTest, NewUnitIdIsCarriedByTheNextRequest) {
  Discover(kMacA, kUnitA, 0);
  Send(MakeDiscoveryReply(kMacA, kUnitB, {10, 0, 0, 5}, "dev"));
  // The known MAC address updates row 0 instead of adding a row, so the request below is addressed
  // with the new unit id.
  Pump(1);
  Packet request{};
  SetPacketCommand(request.data(), CMD_REBOOT);
  ASSERT_EQ(static_cast<int>(PACKET_SIZE), core_.SendToDevice(0, request.data()));
  EXPECT_EQ(kUnitB, PacketUnitId(peer_.Receive().data()));
  EXPECT_EQ(kUnitB, core_.target().unit_id);
}

struct DispatchCase {
  const char* name;
  Packet reply;
  std::vector<std::string> events;
};

TEST_F(NetCoreTest, RepliesAreMatchedAgainstTheCurrentTarget) {
  core_.SetTarget(kMacA, kUnitA);
  // Acknowledgements are sealed while refusals come in the clear, and both count for the target. A
  // reply matches only if MAC address and unit id both agree; discovery replies go to the table
  // whoever sent them.
  const std::vector<DispatchCase> cases = {
      {"refused read", MakeReply(0xC2, 0, kMacA, kUnitA), {kRefused}},
      {"write ok", Sealed(MakeReply(0x81, 0, kMacA, kUnitA), kRightKey), {kDone}},
      {"uri ack", Sealed(MakeReply(0x85, PAGE_URI, kMacA, kUnitA), kRightKey), {kDone}},
      {"refused page", MakeReply(0xC5, PAGE_URI, kMacA, kUnitA), {kRefused}},
      {"other device", Sealed(MakeReply(0x83, 0, kMacB, kUnitA), kRightKey), {}},
      {"other unit id", Sealed(MakeReply(0x81, 0, kMacA, kUnitB), kRightKey), {}},
      {"discovery from target", MakeDiscoveryReply(kMacA, kUnitA, {1, 1, 1, 1}, "t"), {}},
  };
  for (const DispatchCase& c : cases) {
    SCOPED_TRACE(c.name);
    handler_.events.clear();
    Send(c.reply);
    // A message is posted even for the cases without events, because the target is compared in
    // OnNetReply and not on the receiver thread.
    Pump(1);
    EXPECT_EQ(c.events, handler_.events);
    // Without an event, last would still describe an earlier case.
    if (!c.events.empty()) {
      EXPECT_EQ(PacketCommand(c.reply.data()), handler_.last.command);
      EXPECT_EQ(PacketArgument(c.reply.data()), handler_.last.argument);
      EXPECT_EQ(kMacA, handler_.last.mac);
    }
  }
  EXPECT_TRUE(handler_.applied.empty());
  EXPECT_EQ(1, core_.table().device_count()) << "the discovery reply went to the table";
}

TEST_F(NetCoreTest, NoTargetNoEffectEvenForAnAllZeroSender) {
  // An unset target must not be mistaken for a device whose address and unit id are all zero, even
  // though this reply opens with the right key.
  Send(Sealed(MakeReply(0x81, 0, MacAddress{}, UnitId{}), kRightKey));
  Pump(1);
  EXPECT_TRUE(handler_.events.empty());
}

TEST_F(NetCoreTest, LastReplyOfOneWalkDecidesTheText) {
  core_.SetTarget(kMacA, kUnitA);
  Send(Sealed(MakeReply(0x81, 0, kMacA, kUnitA), kRightKey));
  Send(MakeReply(0xC1, 0, kMacA, kUnitA));
  Send(Sealed(MakeReply(0x81, 0, kMacA, kUnitA), kRightKey));
  // An unreadable datagram last: once its notice is posted, all three are in slots 0..2.
  Send(Sealed(MakeReply(0x81, 0, kMacB, kUnitB), kWrongKey));
  // Next takes the message without handling it, so the slots stay unread. As long as that walk is
  // pending, further replies join the notice already posted.
  const std::optional<Message> first = Next();
  ASSERT_TRUE(first.has_value());
  ASSERT_EQ(WM_NET_REPLY, first->message) << "one notice for the three";
  const std::optional<Message> barrier = Next();
  ASSERT_TRUE(barrier.has_value());
  ASSERT_EQ(WM_REPLY_UNVERIFIED, barrier->message);
  // Called only after the barrier has arrived. An earlier walk could find one or two replies and
  // break the expected order of three.
  core_.OnNetReply(handler_);
  EXPECT_EQ((std::vector<std::string>{kDone, kRefused, kDone}), handler_.events);
  handler_.events.clear();
  core_.OnNetReply(handler_);  // a second walk finds nothing
  EXPECT_TRUE(handler_.events.empty());
}

TEST_F(NetCoreTest, AddressedDeviceStillMatchesAfterRefresh) {
  Discover(kMacA, kUnitA, 0);
  Packet request{};
  SetPacketCommand(request.data(), CMD_REBOOT);
  ASSERT_EQ(static_cast<int>(PACKET_SIZE), core_.SendToDevice(0, request.data()));
  // Refreshing empties the table but not the target, which holds its own MAC address and unit id.
  // A reply still on its way is therefore reported.
  core_.OnRefresh();
  EXPECT_EQ(0, core_.table().device_count());
  Send(Sealed(MakeReply(0x83, 0, kMacA, kUnitA), kRightKey));
  Pump(1);
  EXPECT_EQ((std::vector<std::string>{kDone}), handler_.events);
}

TEST_F(NetCoreTest, UnverifiedPasswordAckReportsTheChange) {
  // No target is set in this test, yet both events arrive: unverified notices are reported
  // whichever device the header names.
  Send(Sealed(MakeReply(REPLY_WRITE_PAGE, PAGE_PASSWORD, kMacA, kUnitA), kWrongKey));
  Send(Sealed(MakeReply(REPLY_WRITE_PAGE, PAGE_URI, kMacB, kUnitB), kWrongKey));
  // The first posts the notice; the second joins it unless the window side was quicker.
  Pump(1);
  // If one walk took both notices there are already two events, and another Pump would wait in
  // vain until the deadline. With only one event, the second notice has its own message.
  if (handler_.events.size() == 1) Pump(1);
  EXPECT_EQ((std::vector<std::string>{kPasswordChanged, kUnverified}), handler_.events);
  EXPECT_EQ(REPLY_WRITE_PAGE, handler_.last.command);
  EXPECT_EQ(PAGE_URI, handler_.last.argument);
  EXPECT_EQ(kMacB, handler_.last.mac) << "the notice names the header's device";
  EXPECT_EQ(kUnitB, handler_.last.unit_id);
  EXPECT_EQ(nullptr, handler_.last.reply);
}

TEST(UnverifiedOutcomeTest, OnlyThePasswordPageAckMeansSuccess) {
  EXPECT_EQ(ReplyOutcome::kPasswordChanged, UnverifiedOutcome(133, 16));
  EXPECT_EQ(ReplyOutcome::kUnverified, UnverifiedOutcome(133, 18));
  EXPECT_EQ(ReplyOutcome::kUnverified, UnverifiedOutcome(130, 16));
  // 133 is 0x85, and 0x185 has the same low byte. A comparison cut down to eight bits would
  // wrongly report a password change here. The two rows before it vary the argument and the
  // command one at a time.
  EXPECT_EQ(ReplyOutcome::kUnverified, UnverifiedOutcome(0x185, 16));
}

}  // namespace
}  // namespace linkprobe::net::testing
