// The simulated bridge on loopback: discovery, sealed requests, flash, password change, the
// web service and fault switches, checked on the bytes a tool would see.
#include <gtest/gtest.h>
#include <httplib.h>

#include <cstring>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <random>

#include "protocol/seal.h"
#include "sim/http_service.h"
#include "sim/simulator.h"
#include "sim_test_util.h"
#include "testkit/fleet.h"

namespace linkprobe::sim {
namespace {

using std::chrono::milliseconds;
using test::Open;
using test::SealedRequest;
using test::TextPage;
using test::UdpPeer;

// Most tests start a simulator through this helper, send it datagrams from a UDP peer and compare
// three views of the result: the raw reply, the reply opened under a password, and the bridge
// state or log. Two tests drive a Bridge object directly, because they check storage and reply
// bytes that need no socket. The web tests write pages over UDP first and then fetch them over
// HTTP, so both services must act on the same flash. Where a test expects silence, it sends a
// valid request afterwards or waits a short time, because a missing answer cannot be seen
// directly.
std::unique_ptr<Simulator> StartSim(SimulatorConfig config) {
  auto sim = std::make_unique<Simulator>(std::move(config));
  if (!sim->Start()) {
    // ASSERT_ macros need a function that returns void, so the failure is recorded here and null
    // is returned. Callers must therefore check the pointer before they use it.
    ADD_FAILURE() << sim->error();
    return nullptr;
  }
  return sim;
}

// Copies one page out of the flat flash image, where page n starts at byte n * PAGE_SIZE. The
// index is not checked, so it must be below PAGE_COUNT. The copy stays valid after the temporary
// state that callers pass in is gone.
std::vector<uint8_t> Page(const BridgeState& state, std::size_t page) {
  const auto begin = state.flash.begin() + static_cast<std::ptrdiff_t>(page * PAGE_SIZE);
  return {begin, begin + PAGE_SIZE};
}

// The C++ standard fixes the output of mt19937 for a given seed, so the same seed gives the same
// page on each run and platform, and different seeds keep the pages of different tests apart.
std::vector<uint8_t> RandomPage(uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> page(PAGE_SIZE);
  for (auto& b : page) b = static_cast<uint8_t>(rng());
  return page;
}

// Only cuts off the header and decrypts nothing, so a sealed reply has to go through Open first.
std::vector<uint8_t> PayloadOf(const Datagram& d) {
  return {d.begin() + OFF_PAYLOAD, d.end()};
}

TEST(SimBridge, DiscoveryAnswerBytes) {
  SimulatorConfig config = support::LoopbackFleet();
  BridgeSetup first = DefaultBridge();
  SetConfigAlias(first.config, "RELAY-7");
  const uint8_t ip[4] = {10, 0, 0, 7};
  std::memcpy(first.config.device_ip, ip, 4);
  config.bridges = MakeFleet(first, 2);
  auto sim = StartSim(config);
  ASSERT_TRUE(sim);
  UdpPeer peer;
  peer.SendTo(sim->port(), test::DiscoveryRequest());

  std::vector<std::vector<uint8_t>> replies;
  for (int i = 0; i < 2; ++i) {
    auto reply = peer.Receive();
    ASSERT_TRUE(reply);
    replies.push_back(*reply);
  }
  // The test does not depend on which bridge answers first. Sorting by the MAC in bytes 16 to 21
  // puts reply i next to the expected packet i.
  std::sort(replies.begin(), replies.end(), [](const auto& a, const auto& b) {
    return std::lexicographical_compare(a.begin() + 16, a.begin() + 22, b.begin() + 16,
                                        b.begin() + 22);
  });
  for (std::size_t i = 0; i < 2; ++i) {
    // Starting from zeros makes the comparison strict: each byte not filled in below, including
    // the first 16 and the rest of the alias field, must be zero in the reply.
    std::vector<uint8_t> expected(PACKET_SIZE, 0);
    const uint8_t mac[6] = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, static_cast<uint8_t>(0x5E + i)};
    const uint8_t unit[6] = {0x4C, 0x50, 0x00, 0x00, 0x00, static_cast<uint8_t>(0x01 + i)};
    std::memcpy(&expected[16], mac, 6);
    expected[22] = 0x84;
    std::memcpy(&expected[26], unit, 6);
    const uint8_t words[12] = {0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x80, 0x05, 0, 0};
    std::memcpy(&expected[32], words, 12);
    const uint8_t bridge_ip[4] = {10, 0, 0, static_cast<uint8_t>(7 + i)};
    std::memcpy(&expected[44], bridge_ip, 4);
    const std::string alias = "RELAY-" + std::to_string(7 + i);
    std::memcpy(&expected[48], alias.data(), alias.size());
    EXPECT_EQ(replies[i], expected) << "bridge " << i;
  }
}

// Six bad datagrams are followed by one good discovery request, which serves as a marker: its
// answer must be the first and only one to come back.
TEST(SimBridge, JunkIsLoggedAndNeverAnswered) {
  auto sim = StartSim(support::LoopbackFleet());
  ASSERT_TRUE(sim);
  UdpPeer peer;
  const std::vector<uint8_t> short_one(10, 0x04);
  const std::vector<uint8_t> long_one(400, 0x04);
  const std::vector<uint8_t> huge_one(3000, 0x04);
  Datagram reply_coded = test::DiscoveryRequest();
  reply_coded[OFF_COMMAND] = 0x84;  // a discovery reply from another bridge
  // Built as a proper sealed request and then given a refusal code, so that only the command can
  // be the reason for ignoring it.
  Datagram refusal_coded = SealedRequest(DefaultBridge(), CMD_READ_CONFIG, PAGE_CONFIG, {}, "");
  refusal_coded[OFF_COMMAND] = 0xC2;
  Datagram garbage;
  std::mt19937 rng(5);
  for (auto& b : garbage) b = static_cast<uint8_t>(rng());
  garbage[OFF_COMMAND] = 0x02;  // a request code, but addressed to nobody we simulate
  peer.SendTo(sim->port(), short_one.data(), short_one.size());
  peer.SendTo(sim->port(), long_one.data(), long_one.size());
  peer.SendTo(sim->port(), huge_one.data(), huge_one.size());
  peer.SendTo(sim->port(), reply_coded);
  peer.SendTo(sim->port(), refusal_coded);
  peer.SendTo(sim->port(), garbage);
  peer.SendTo(sim->port(), test::DiscoveryRequest());

  // Datagrams are handled in order, so an answer to any junk would arrive first.
  auto first = peer.Receive();
  ASSERT_TRUE(first);
  EXPECT_EQ(PacketCommand(first->data()), REPLY_DISCOVER);
  // Seven is the six junk datagrams plus the discovery request. Waiting for the count makes sure
  // that the log is complete before it is read.
  ASSERT_TRUE(sim->WaitForReceived(7, milliseconds(5000)));
  std::vector<std::string> verdicts;
  for (const LoggedDatagram& d : sim->Log()) {
    // The log also holds the datagrams that the simulator sent, so the discovery answer has to be
    // filtered out before the verdicts are compared.
    if (d.direction == Direction::kReceived) verdicts.push_back(d.verdict);
  }
  const std::vector<std::string> expected = {
      "ignored: length 10",     "ignored: length 400",
      "ignored: length 3000",   "ignored: not a request",
      "ignored: not a request", "ignored: addressed to no simulated bridge",
      "discovery: 1 answering"};
  EXPECT_EQ(verdicts, expected);
  EXPECT_FALSE(peer.Receive(milliseconds(200))) << "a second answer";
}

// Once full, the log keeps the most recent kLogCapacity datagrams, oldest first, whatever
// their length.
TEST(SimLog, KeepsTheMostRecentInOrderOnceFull) {
  auto sim = StartSim(support::LoopbackFleet());
  ASSERT_TRUE(sim);
  UdpPeer peer;
  // With the long datagram sent at the end, 301 more arrive than the log can hold, so the oldest
  // 301 must have been pushed out.
  const std::size_t total = Simulator::kLogCapacity + 300;
  // In batches the socket buffer holds, each waited for, so that none is dropped.
  for (std::size_t sent = 0; sent < total;) {
    const std::size_t batch = std::min<std::size_t>(256, total - sent);
    for (std::size_t i = 0; i < batch; ++i) {
      const uint32_t index = static_cast<uint32_t>(sent + i);
      uint8_t bytes[4];
      // Each datagram carries its own sequence number, which later proves the order. Four bytes is
      // also a length the simulator ignores, so no replies take up room in the log.
      std::memcpy(bytes, &index, sizeof(index));
      peer.SendTo(sim->port(), bytes, sizeof(bytes));
    }
    sent += batch;
    // The count is a running total since the start, not the size of this batch, so it is compared
    // with everything sent so far.
    ASSERT_TRUE(sim->WaitForReceived(sent, milliseconds(5000))) << sent;
  }
  // Longer than a valid packet, to show that an entry keeps its full bytes even when it takes the
  // place of a four-byte one.
  const std::vector<uint8_t> long_one(400, 0x7E);
  peer.SendTo(sim->port(), long_one.data(), long_one.size());
  ASSERT_TRUE(sim->WaitForReceived(total + 1, milliseconds(5000)));

  const std::vector<LoggedDatagram> log = sim->Log();
  ASSERT_EQ(log.size(), Simulator::kLogCapacity);
  // Numbers 0 to total - 1 plus the long datagram make total + 1 entries. The oldest survivor is
  // therefore number total + 1 - kLogCapacity, which is 301.
  const std::size_t first = total + 1 - Simulator::kLogCapacity;
  // The bound k + 1 leaves out the last entry, because that is the long datagram and carries no
  // number.
  for (std::size_t k = 0; k + 1 < log.size(); ++k) {
    ASSERT_EQ(log[k].bytes.size(), 4u) << k;
    uint32_t index = 0;
    std::memcpy(&index, log[k].bytes.data(), sizeof(index));
    ASSERT_EQ(index, first + k) << k;
  }
  EXPECT_EQ(log.front().verdict, "ignored: length 4");
  EXPECT_EQ(log.front().peer, "127.0.0.1:" + std::to_string(peer.port()));
  EXPECT_EQ(log.back().bytes, long_one);
  EXPECT_EQ(log.back().verdict, "ignored: length 400");
}

// One row of the request table. key_password is the password the request is sealed with, while the
// bridge itself uses "secret" in each case. expected_code is the request code plus 0x80 for
// success or 0xC0 for a refusal: the unknown command 9 gives 0xC9.
struct SealedCase {
  const char* name;
  uint16_t command;
  uint16_t argument;
  std::string key_password;
  std::vector<uint8_t> payload;
  uint16_t expected_code;
};

// GoogleTest finds this overload by argument type and prints the case name in its messages.
// Without it, the struct would be printed as raw bytes.
void PrintTo(const SealedCase& c, std::ostream* os) {
  *os << c.name;
}

class SimSealed : public ::testing::TestWithParam<SealedCase> {};

// Takes a snapshot of the bridge before and after one request, then follows one of two paths. A
// refusal must come back unsealed and leave the flash alone, while a success must open under the
// bridge's password.
TEST_P(SimSealed, AnswersWithTheExpectedCode) {
  const SealedCase& c = GetParam();
  const std::string password = "secret";
  auto sim = StartSim(support::LoopbackFleet(1, password));
  ASSERT_TRUE(sim);
  // Must be taken before the request is sent, since it is the baseline for the flash comparison
  // and also for the configuration that a read should return.
  const BridgeState before = sim->State(0);
  UdpPeer peer;
  const Datagram request =
      SealedRequest(DefaultBridge(), c.command, c.argument, c.payload, c.key_password);
  peer.SendTo(sim->port(), request);
  auto reply = peer.Receive();
  ASSERT_TRUE(reply);
  ASSERT_EQ(reply->size(), PACKET_SIZE);
  EXPECT_EQ(PacketCommand(reply->data()), c.expected_code);
  // Every reply carries the request's address and argument.
  EXPECT_TRUE(std::equal(reply->begin() + OFF_DEVICE_MAC, reply->begin() + OFF_COMMAND,
                         request.begin() + OFF_DEVICE_MAC));
  EXPECT_TRUE(std::equal(reply->begin() + OFF_ARGUMENT, reply->begin() + OFF_PAYLOAD,
                         request.begin() + OFF_ARGUMENT));
  const BridgeState after = sim->State(0);
  if (IsRefusal(reply->data())) {
    // Unsealed: the request's header as sent and an empty payload; nothing changed.
    EXPECT_TRUE(std::equal(reply->begin(), reply->begin() + 16, request.begin()));
    EXPECT_EQ(std::vector<uint8_t>(reply->begin() + OFF_PAYLOAD, reply->end()),
              std::vector<uint8_t>(PAYLOAD_SIZE, 0));
    EXPECT_EQ(after.flash, before.flash);
    EXPECT_EQ(after.counters.refusals, 1u);
    // A refusal carries no sealed payload, so the opening step below applies to success replies
    // only.
    return;
  }
  auto opened = Open(*reply, password);
  ASSERT_TRUE(opened) << "a success reply must open under the bridge password";
  if (c.command == CMD_READ_CONFIG) {
    // The struct is compared directly with the reply bytes, so its memory layout has to match the
    // record on the wire, with no padding that differs.
    EXPECT_EQ(0, std::memcmp(opened->data() + OFF_PAYLOAD, &before.config, sizeof(DeviceConfig)));
  }
}

// The rows sit on the edges of what is accepted. "secreT" differs from the password in case alone.
// PAGE_COUNT is the first page number that does not exist, because the last page is PAGE_COUNT -
// 1. The text "sixteen-bytes-pw" has 16 characters, which leaves no room for the closing NUL. The
// name of each row becomes part of the test name, so it must be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(
    Requests, SimSealed,
    ::testing::Values(
        SealedCase{"ReadConfigRightPassword", CMD_READ_CONFIG, PAGE_CONFIG, "secret", {}, 0x82},
        SealedCase{"ReadConfigWrongPassword", CMD_READ_CONFIG, PAGE_CONFIG, "secreT", {}, 0xC2},
        SealedCase{"ReadConfigEmptyPassword", CMD_READ_CONFIG, PAGE_CONFIG, "", {}, 0xC2},
        SealedCase{"WritePageWrongPassword", CMD_WRITE_PAGE, 40, "nope", RandomPage(1), 0xC5},
        SealedCase{"UnknownCommand", 9, 0, "secret", {}, 0xC9},
        SealedCase{"PagePastTheFlash", CMD_WRITE_PAGE, PAGE_COUNT, "secret", RandomPage(2), 0xC5},
        SealedCase{"PasswordWithoutRoomForNul", CMD_WRITE_PAGE, PAGE_PASSWORD, "secret",
                   TextPage("sixteen-bytes-pw"), 0xC5},
        SealedCase{"RebootRightPassword", CMD_REBOOT, 0, "secret", {}, 0x83}),
    [](const auto& info) { return std::string(info.param.name); });

// Writes a full record, reads it back and then looks at discovery, so the new values must reach
// both the stored configuration and the discovery answer.
TEST(SimBridge, WriteConfigThenReadConfigReturnsTheSameRecord) {
  auto sim = StartSim(support::LoopbackFleet(1, "pw"));
  ASSERT_TRUE(sim);
  UdpPeer peer;
  std::vector<uint8_t> record(sizeof(DeviceConfig));
  // The device address starts at offset 22, after the 22 bytes of the first two rows: 192, 168, 7,
  // 42. The discovery check at the end looks for these four bytes.
  const uint8_t bytes[42] = {'O', 'R',  'V',  'A', 'N', 'T', 'E', '-',  'R', 'E', 'L',
                             'A', 'Y',  0,    0,   0,   0,   0,   0,    0,   0,   1,
                             192, 168,  7,    42,  255, 255, 0,   0,    192, 168, 7,
                             1,   0x50, 0x00, 192, 168, 7,   5,   0xE9, 0x03};
  std::memcpy(record.data(), bytes, sizeof(bytes));
  peer.SendTo(sim->port(), SealedRequest(DefaultBridge(), CMD_WRITE_CONFIG, 0, record, "pw"));
  auto ack = peer.Receive();
  ASSERT_TRUE(ack);
  EXPECT_EQ(PacketCommand(ack->data()), 0x81);
  EXPECT_TRUE(Open(*ack, "pw"));

  peer.SendTo(sim->port(), SealedRequest(DefaultBridge(), CMD_READ_CONFIG, PAGE_CONFIG, {}, "pw"));
  auto reply = peer.Receive();
  ASSERT_TRUE(reply);
  auto opened = Open(*reply, "pw");
  ASSERT_TRUE(opened);
  EXPECT_EQ(PacketCommand(opened->data()), REPLY_READ_CONFIG);
  EXPECT_EQ(PacketArgument(opened->data()), PAGE_CONFIG);
  // The payload starts at 32 and the record is 42 bytes long, so it ends at 74. The check after
  // this one demands zeros from there to the end of the packet.
  EXPECT_EQ(std::vector<uint8_t>(opened->begin() + 32, opened->begin() + 74), record);
  EXPECT_EQ(std::vector<uint8_t>(opened->begin() + 74, opened->end()),
            std::vector<uint8_t>(PAYLOAD_SIZE - 42, 0));

  // Discovery now reports the new address.
  peer.SendTo(sim->port(), test::DiscoveryRequest());
  auto discovery = peer.Receive();
  ASSERT_TRUE(discovery);
  EXPECT_EQ(std::vector<uint8_t>(discovery->begin() + 44, discovery->begin() + 48),
            std::vector<uint8_t>({192, 168, 7, 42}));
}

// Uses the second bridge of two, so that a write which went to the first bridge by mistake would
// be noticed.
TEST(SimBridge, PageWriteIsEchoedAndLandsInFlash) {
  auto sim = StartSim(support::LoopbackFleet(2));
  ASSERT_TRUE(sim);
  // Built again here to learn the MAC and unit id of bridge 1. This works because MakeFleet gives
  // the same addresses for the same first bridge.
  const std::vector<BridgeSetup> fleet = MakeFleet(DefaultBridge(), 2);
  UdpPeer peer;
  const std::vector<uint8_t> page = RandomPage(3);
  peer.SendTo(sim->port(), SealedRequest(fleet[1], CMD_WRITE_PAGE, 700, page, ""));
  auto reply = peer.Receive();
  ASSERT_TRUE(reply);
  auto opened = Open(*reply, "");
  ASSERT_TRUE(opened);
  EXPECT_EQ(PacketCommand(opened->data()), REPLY_WRITE_PAGE);
  EXPECT_EQ(PacketArgument(opened->data()), 700);
  EXPECT_EQ(PacketMac(opened->data()), fleet[1].mac);
  EXPECT_EQ(PayloadOf(*opened), page);
  EXPECT_EQ(Page(sim->State(1), 700), page);
  EXPECT_EQ(sim->State(1).counters.page_writes, 1u);
  EXPECT_EQ(Page(sim->State(0), 700), std::vector<uint8_t>(PAGE_SIZE, 0)) << "wrong bridge";
}

// A bridge holds the pages written to it, not a whole flash: unwritten pages read as zeros,
// a page written back to zeros gives its room back, and a web page that fills its pages
// exactly ends at the unwritten page after them.
TEST(SimBridge, KeepsOnlyWrittenPages) {
  const BridgeSetup setup = DefaultBridge();
  Bridge bridge(setup);
  // A copy that later writes must not touch. It supplies the starting page count and the flash
  // image that the bridge has to return to, so copies of a Bridge may not share changeable pages.
  const Bridge fresh = bridge;
  const HandlingFaults none;
  // An ASSERT_ failure in here leaves only the lambda, not the test, so the checks that follow
  // still run after a failed write.
  auto write = [&](uint16_t page, const std::vector<uint8_t>& bytes) {
    const Datagram request = SealedRequest(setup, CMD_WRITE_PAGE, page, bytes, "");
    ASSERT_EQ(bridge.HandleSealed(request.data(), none).verdict, RequestVerdict::kDone);
  };
  const std::size_t base = fresh.stored_pages();
  EXPECT_LE(base, 3u) << "password, configuration and URI at most";
  // A page that was never stored must still give a pointer to PAGE_SIZE readable zero bytes,
  // because callers read through it without asking whether the page exists.
  EXPECT_EQ(std::vector<uint8_t>(bridge.Page(700), bridge.Page(700) + PAGE_SIZE),
            std::vector<uint8_t>(PAGE_SIZE, 0));

  write(700, RandomPage(5));
  EXPECT_EQ(bridge.stored_pages(), base + 1);
  // Zeros are also what an unwritten page reads as, so dropping the stored page changes nothing a
  // reader can see.
  write(700, std::vector<uint8_t>(PAGE_SIZE, 0));
  EXPECT_EQ(bridge.stored_pages(), base);
  EXPECT_EQ(bridge.State().flash, fresh.State().flash);

  const uint16_t start = PAGE_FILE_START + 3;
  std::vector<uint8_t> directory(PAGE_SIZE, 0);
  directory[0] = static_cast<uint8_t>(start);
  directory[1] = static_cast<uint8_t>(start >> 8);
  // The directory holds the start page and its 16-bit negation, low byte first, and the two must
  // add up to zero modulo 65536. With files starting at page 32, start is 35, or 0x0023, and the
  // negation is 0xFFDD, so the bytes are 23 00 DD FF.
  const uint16_t negation = static_cast<uint16_t>(-start);
  directory[2] = static_cast<uint8_t>(negation);
  directory[3] = static_cast<uint8_t>(negation >> 8);
  write(PAGE_DIRECTORY, directory);
  const std::vector<uint8_t> first(PAGE_SIZE, 'a');
  const std::vector<uint8_t> second(PAGE_SIZE, 'b');
  write(start, first);
  // Neither page contains a NUL, so the end of the text can only come from the page after them,
  // which reads as zeros.
  write(start + 1, second);
  EXPECT_EQ(bridge.WebPage(), std::string(PAGE_SIZE, 'a') + std::string(PAGE_SIZE, 'b'));
}

// The acknowledgement of a page write, built from the request's ciphertext with a new tag,
// is byte for byte the echo sealed afresh under the bridge's password, and the page lands.
struct EchoCase {
  // Names the case in the test output. The password is used both for the bridge and for sealing
  // the request.
  const char* name;
  uint16_t page;
  std::string password;
};
void PrintTo(const EchoCase& c, std::ostream* os) {
  *os << c.name;
}
class SimEcho : public ::testing::TestWithParam<EchoCase> {};

// Builds the expected acknowledgement independently, from plain fields and a fresh seal, and
// compares it with what the bridge returned.
TEST_P(SimEcho, AcknowledgementEqualsTheSealedEcho) {
  const EchoCase& c = GetParam();
  BridgeSetup setup = DefaultBridge();
  setup.password = c.password;
  Bridge bridge(setup);
  const std::vector<uint8_t> page = RandomPage(c.page);
  const Datagram request = SealedRequest(setup, CMD_WRITE_PAGE, c.page, page, c.password);
  const RequestOutcome outcome = bridge.HandleSealed(request.data(), HandlingFaults{});
  EXPECT_EQ(outcome.verdict, RequestVerdict::kDone);

  // The braces set the whole packet to zero. The fields and payload must be filled in before
  // SealPacket runs, because it encrypts the payload in place.
  Datagram expected{};
  SetPacketMac(expected.data(), setup.mac);
  SetPacketCommand(expected.data(), REPLY_WRITE_PAGE);
  SetPacketArgument(expected.data(), c.page);
  SetPacketUnitId(expected.data(), setup.unit_id);
  std::memcpy(PacketPayload(expected.data()), page.data(), PAGE_SIZE);
  SealPacket(expected.data(), PasswordKeyFromText(c.password));
  // Equality over the whole packet requires sealing to be repeatable: the same packet and key must
  // give the same bytes, with nothing random mixed in.
  EXPECT_EQ(outcome.reply, expected);
  EXPECT_EQ(Page(bridge.State(), c.page), page);
}

// Covers an ordinary file page, the directory page and the highest valid page number. The password
// page is not among them, because its acknowledgement is sealed under a different password from
// the request.
INSTANTIATE_TEST_SUITE_P(Cases, SimEcho,
                         ::testing::Values(EchoCase{"FilePage", 40, ""},
                                           EchoCase{"DirectoryPage", PAGE_DIRECTORY, "secret"},
                                           EchoCase{"LastPage", PAGE_COUNT - 1, "secret"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The request is opened under the old password, but the acknowledgement already uses the new one.
// A client therefore has to switch keys before it opens the reply, or a change that worked looks
// like a failure.
TEST(SimBridge, PasswordChangeSealsTheAckUnderTheNewPassword) {
  auto sim = StartSim(support::LoopbackFleet(1, "old"));
  ASSERT_TRUE(sim);
  UdpPeer peer;
  const BridgeSetup bridge = DefaultBridge();
  peer.SendTo(sim->port(),
              SealedRequest(bridge, CMD_WRITE_PAGE, PAGE_PASSWORD, TextPage("new-pass"), "old"));
  auto ack = peer.Receive();
  ASSERT_TRUE(ack);
  EXPECT_EQ(PacketCommand(ack->data()), REPLY_WRITE_PAGE);
  EXPECT_FALSE(Open(*ack, "old"));
  auto opened = Open(*ack, "new-pass");
  ASSERT_TRUE(opened);
  EXPECT_EQ(PayloadOf(*opened), TextPage("new-pass"));
  EXPECT_EQ(sim->State(0).password, "new-pass");

  // The old password must stop working at once, without a reboot in between.
  peer.SendTo(sim->port(), SealedRequest(bridge, CMD_READ_CONFIG, PAGE_CONFIG, {}, "old"));
  auto refused = peer.Receive();
  ASSERT_TRUE(refused);
  EXPECT_EQ(PacketCommand(refused->data()), 0xC2);
  peer.SendTo(sim->port(), SealedRequest(bridge, CMD_READ_CONFIG, PAGE_CONFIG, {}, "new-pass"));
  auto accepted = peer.Receive();
  ASSERT_TRUE(accepted);
  EXPECT_EQ(PacketCommand(accepted->data()), REPLY_READ_CONFIG);
  EXPECT_TRUE(Open(*accepted, "new-pass"));

  // Back to the empty password: an all-zero page.
  peer.SendTo(sim->port(),
              SealedRequest(bridge, CMD_WRITE_PAGE, PAGE_PASSWORD, TextPage(""), "new-pass"));
  auto cleared = peer.Receive();
  ASSERT_TRUE(cleared);
  // Clearing follows the same rule as setting: the acknowledgement opens under the new password,
  // which is now empty.
  EXPECT_TRUE(Open(*cleared, ""));
  EXPECT_EQ(sim->State(0).password, "");
}

// An address matches only if both the MAC and the unit id are right. Two near misses are sent
// before the good request, so a wrong answer to either would arrive first and fail the MAC or unit
// id check, or turn up as a second reply.
TEST(SimBridge, OnlyTheAddressedBridgeAnswers) {
  auto sim = StartSim(support::LoopbackFleet(3));
  ASSERT_TRUE(sim);
  UdpPeer peer;
  BridgeSetup stranger = DefaultBridge();
  // The MACs of the fleet end in 0x5E, 0x5F and 0x60, so 0x99 belongs to none of the three.
  stranger.mac[5] = 0x99;
  BridgeSetup wrong_unit = MakeFleet(DefaultBridge(), 3)[2];
  wrong_unit.unit_id[0] ^= 1;  // right MAC, wrong unit id
  peer.SendTo(sim->port(), SealedRequest(stranger, CMD_READ_CONFIG, PAGE_CONFIG, {}, ""));
  peer.SendTo(sim->port(), SealedRequest(wrong_unit, CMD_READ_CONFIG, PAGE_CONFIG, {}, ""));
  const BridgeSetup target = MakeFleet(DefaultBridge(), 3)[2];
  peer.SendTo(sim->port(), SealedRequest(target, CMD_READ_CONFIG, PAGE_CONFIG, {}, ""));
  auto reply = peer.Receive();
  ASSERT_TRUE(reply);
  EXPECT_EQ(PacketMac(reply->data()), target.mac);
  EXPECT_EQ(PacketUnitId(reply->data()), target.unit_id);
  auto opened = Open(*reply, "");
  ASSERT_TRUE(opened);
  // 32 is the start of the payload, 22 the offset of the address in the configuration, and 3
  // selects its last byte.
  EXPECT_EQ(opened->at(32 + 22 + 3), 12) << "bridge 2 has IP 192.168.1.12";
  EXPECT_FALSE(peer.Receive(milliseconds(200)));
}

// The reboot command itself is acknowledged, and the silence begins after that. Requests that
// arrive meanwhile are still received and logged, which is how the test can tell silence from
// loss.
TEST(SimBridge, RebootSilencesTheBridgeForAWhile) {
  SimulatorConfig config = support::LoopbackFleet();
  config.reboot_silence_ms = 300;
  auto sim = StartSim(config);
  ASSERT_TRUE(sim);
  UdpPeer peer;
  peer.SendTo(sim->port(), SealedRequest(DefaultBridge(), CMD_REBOOT, 0, {}, ""));
  auto ack = peer.Receive();
  ASSERT_TRUE(ack);
  EXPECT_EQ(PacketCommand(ack->data()), 0x83);
  EXPECT_TRUE(Open(*ack, ""));
  peer.SendTo(sim->port(), test::DiscoveryRequest());
  // Two counts the reboot and the discovery request. As no answer is sent, the received request is
  // still the last log entry when the verdict is read.
  ASSERT_TRUE(sim->WaitForReceived(2, milliseconds(5000)));
  EXPECT_EQ(sim->Log().back().verdict, "discovery: 0 answering");
  // It comes back: discovery every 100 ms, for at most 5 s.
  std::optional<std::vector<uint8_t>> answer;
  for (int i = 0; i < 50 && !answer; ++i) {
    peer.SendTo(sim->port(), test::DiscoveryRequest());
    // The receive time-out also sets the pace of the loop: an attempt without an answer takes 100
    // ms before the next request goes out.
    answer = peer.Receive(milliseconds(100));
  }
  ASSERT_TRUE(answer);
  EXPECT_EQ(PacketCommand(answer->data()), REPLY_DISCOVER);
}

// Two runs with seed 7 must drop the same requests, and a run with seed 8 must drop different
// ones. The pattern is compared request by request, not just by its total.
TEST(SimFaults, DropRequestsFollowsTheSeed) {
  constexpr int kRequests = 40;
  // Results go out through reference parameters, because ASSERT_ needs a lambda that returns void.
  // Each call starts a new simulator, so the random sequence begins again from the seed.
  auto run = [&](uint64_t seed, std::vector<bool>& dropped, int& answers) {
    SimulatorConfig config = support::LoopbackFleet();
    config.seed = seed;
    config.faults.drop_requests_pct = 50;
    auto sim = StartSim(config);
    ASSERT_TRUE(sim);
    UdpPeer peer;
    for (int i = 0; i < kRequests; ++i) peer.SendTo(sim->port(), test::DiscoveryRequest());
    ASSERT_TRUE(sim->WaitForReceived(kRequests, milliseconds(5000)));
    for (const LoggedDatagram& d : sim->Log()) {
      if (d.direction == Direction::kReceived) {
        dropped.push_back(d.verdict == "dropped: drop-requests");
      }
    }
    // Counts answers until none has come for 300 ms. This runs after all requests were received,
    // so only replies still on their way remain to be collected.
    answers = 0;
    while (peer.Receive(milliseconds(300))) ++answers;
  };
  std::vector<bool> first, second, other;
  int first_answers = 0, second_answers = 0, other_answers = 0;
  run(7, first, first_answers);
  run(7, second, second_answers);
  run(8, other, other_answers);
  // A failed ASSERT_ inside run returns from the lambda alone. This check stops the test if the
  // first run did not record all 40 requests.
  ASSERT_EQ(first.size(), static_cast<std::size_t>(kRequests));
  EXPECT_EQ(first, second);
  EXPECT_NE(first, other);
  const int drops = static_cast<int>(std::count(first.begin(), first.end(), true));
  // At 50 percent about 20 of the 40 should be dropped. The accepted range is 6 to 34, wide enough
  // for chance but not for a switch that drops nothing or everything.
  EXPECT_GT(drops, 5);
  EXPECT_LT(drops, kRequests - 5);
  // There is one bridge, so each request that was not dropped gives exactly one answer.
  EXPECT_EQ(first_answers, kRequests - drops);
}

// The request is valid and sealed under the right password, so only the switch can cause the
// refusal. The page must stay zero, which shows that the refusal comes before the write.
TEST(SimFaults, RefuseAllRefusesEvenTheRightPasswordButStillAnswersDiscovery) {
  SimulatorConfig config = support::LoopbackFleet(1, "pw");
  config.faults.refuse_all = true;
  auto sim = StartSim(config);
  ASSERT_TRUE(sim);
  UdpPeer peer;
  peer.SendTo(sim->port(), SealedRequest(DefaultBridge(), CMD_WRITE_PAGE, 40, RandomPage(4), "pw"));
  auto reply = peer.Receive();
  ASSERT_TRUE(reply);
  EXPECT_EQ(PacketCommand(reply->data()), 0xC5);
  EXPECT_EQ(Page(sim->State(0), 40), std::vector<uint8_t>(PAGE_SIZE, 0));
  peer.SendTo(sim->port(), test::DiscoveryRequest());
  auto discovery = peer.Receive();
  ASSERT_TRUE(discovery);
  EXPECT_EQ(PacketCommand(discovery->data()), REPLY_DISCOVER);
}

// Combines three switches, so the test also shows that they work together: the reply is late,
// comes twice and differs from the written page in one byte.
TEST(SimFaults, CorruptEchoAndDuplicateReplies) {
  SimulatorConfig config = support::LoopbackFleet();
  config.faults.corrupt_echo = true;
  config.faults.duplicate_replies = true;
  config.faults.delay_ms = 50;
  auto sim = StartSim(config);
  ASSERT_TRUE(sim);
  UdpPeer peer;
  const std::vector<uint8_t> page = RandomPage(5);
  peer.SendTo(sim->port(), SealedRequest(DefaultBridge(), CMD_WRITE_PAGE, 33, page, ""));
  auto first = peer.Receive();
  auto second = peer.Receive();
  ASSERT_TRUE(first);
  ASSERT_TRUE(second);
  // Both copies must be identical, so the corruption is applied once and the finished reply is
  // sent twice.
  EXPECT_EQ(*first, *second);
  auto opened = Open(*first, "");
  ASSERT_TRUE(opened) << "the corrupted echo is still sealed correctly";
  const std::vector<uint8_t> echo = PayloadOf(*opened);
  int differences = 0;
  // Each comparison adds 0 or 1, so the sum is the number of bytes that differ.
  for (std::size_t i = 0; i < PAGE_SIZE; ++i) differences += echo[i] != page[i];
  EXPECT_EQ(differences, 1);
  EXPECT_EQ(Page(sim->State(0), 33), page) << "flash keeps what was written";
}

TEST(SimReply, BroadcastModeSendsToTheConfiguredAddress) {
  UdpPeer listener("0.0.0.0");
  SimulatorConfig config = support::LoopbackFleet();
  config.reply_mode = ReplyMode::kBroadcast;
  config.reply_address = "127.255.255.255";
  config.reply_port = listener.port();
  auto sim = StartSim(config);
  ASSERT_TRUE(sim);
  UdpPeer sender;
  sender.SendTo(sim->port(), test::DiscoveryRequest());
  auto reply = listener.Receive();
  ASSERT_TRUE(reply);
  EXPECT_EQ(PacketCommand(reply->data()), REPLY_DISCOVER);
  EXPECT_FALSE(sender.Receive(milliseconds(200))) << "nothing goes back to the sender";
}

// --- HTTP ---------------------------------------------------------------------------------

class SimHttp : public ::testing::Test {
 protected:
  // Port 0 asks for any free port, so the real one has to be read back through http_port(0), where
  // the 0 is the index of the bridge. A fatal failure in here makes GoogleTest skip the test body,
  // so tests can use sim_ without checking it.
  void SetUp() override {
    SimulatorConfig config = support::LoopbackFleet();
    config.http_port = 0;
    // The switches are copied when the simulator is configured, so changing faults after this
    // point has no effect on the running service.
    config.http_faults = faults;
    sim_ = StartSim(config);
    ASSERT_TRUE(sim_);
    ASSERT_NE(sim_->http_port(0), 0);
  }

  // A new client for each request, so no connection or state carries over from one fetch to the
  // next.
  httplib::Result Get(const std::string& path) {
    httplib::Client client("127.0.0.1", sim_->http_port(0));
    client.set_read_timeout(20, 0);
    return client.Get(path.c_str());
  }

  // Waits for the acknowledgement, so the page is in flash before the caller writes the next one
  // or fetches it over HTTP. A failed check ends only this helper, not the test that called it.
  void WritePage(uint16_t page, const std::vector<uint8_t>& bytes) {
    peer_.SendTo(sim_->port(), SealedRequest(DefaultBridge(), CMD_WRITE_PAGE, page, bytes, ""));
    auto ack = peer_.Receive();
    ASSERT_TRUE(ack);
    ASSERT_EQ(PacketCommand(ack->data()), REPLY_WRITE_PAGE);
  }

  // The negation is a separate argument, so that tests can write a pair that does not match. A
  // valid pair adds up to zero in 16 bits: 32 + 0xFFE0 = 0x10000.
  void WriteDirectory(uint16_t start, uint16_t negation) {
    std::vector<uint8_t> dir(PAGE_SIZE, 0);
    StoreLe16(dir.data(), start);
    StoreLe16(dir.data() + 2, negation);
    WritePage(PAGE_DIRECTORY, dir);
  }

  // Places `file` from page 32 with its NUL padding, the way the tool writes it.
  void PlaceFile(const std::string& file) {
    WriteDirectory(PAGE_FILE_START, static_cast<uint16_t>(-PAGE_FILE_START));
    std::vector<uint8_t> padded(file.begin(), file.end());
    // Adding one page after the division guarantees at least one NUL behind the text. With
    // 256-byte pages, 700 bytes take 3 pages, and 512 bytes also take 3, the last one all zeros.
    // Rounding up instead would leave a file of exactly 512 bytes without an end mark of its own.
    padded.resize((file.size() / PAGE_SIZE + 1) * PAGE_SIZE, 0);
    for (std::size_t p = 0; p < padded.size() / PAGE_SIZE; ++p) {
      WritePage(static_cast<uint16_t>(PAGE_FILE_START + p),
                {padded.begin() + static_cast<std::ptrdiff_t>(p * PAGE_SIZE),
                 padded.begin() + static_cast<std::ptrdiff_t>((p + 1) * PAGE_SIZE)});
    }
  }

  HttpFaults faults;
  std::unique_ptr<Simulator> sim_;
  UdpPeer peer_;
};

// Fetches once before and once after the file is placed, so the page must appear without a restart
// of the service.
TEST_F(SimHttp, ServesExactlyTheFileBehindTheDirectoryPage) {
  auto before = Get("/");
  ASSERT_TRUE(before);
  EXPECT_EQ(before->status, 404) << "erased flash has no page";

  // The text contains multi-byte characters and is grown to at least 700 bytes, so it spans
  // several pages. The body must match exactly, with no padding at the end and no damage where
  // pages meet.
  std::string file = "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>读卡</title>";
  while (file.size() < 700) file += "<p>第" + std::to_string(file.size()) + "行</p>\n";
  file += "</html>";
  PlaceFile(file);
  auto page = Get("/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_EQ(page->body, file);
  EXPECT_EQ(page->get_header_value("Content-Type"), "text/html; charset=utf-8");
}

// The file stays in flash throughout and only the directory changes, so each 404 is caused by the
// directory alone.
TEST_F(SimHttp, NoPageWithoutAValidDirectory) {
  PlaceFile("<html>hello</html>");
  struct Dir {
    uint16_t start, negation;
  };
  // The first three pairs test the sum: 32 + 0xFFE1 = 0x10001, which leaves 1 in 16 bits. Zero
  // plus zero does add up, so that pair must be rejected for its start page. The last two also add
  // up, so only a range check on the start page can reject them.
  const Dir broken[] = {{0, 0},                                // erased
                        {32, 0},                               // no negation
                        {32, 0xFFE1},                          // sum off by one
                        {1408, static_cast<uint16_t>(-1408)},  // past the flash
                        {16, static_cast<uint16_t>(-16)}};     // a system page
  for (const Dir& d : broken) {
    WriteDirectory(d.start, d.negation);
    auto res = Get("/");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 404) << d.start << " " << d.negation;
  }
  // Restoring the valid pair brings the same file back, which shows that the broken directories
  // did not harm its pages.
  WriteDirectory(32, 0xFFE0);
  auto res = Get("/");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body, "<html>hello</html>");
}

TEST_F(SimHttp, ReadCardAnswersWithAJsonRecordAndAJpegPhoto) {
  auto res = Get("/readCard");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->get_header_value("Content-Type"), "application/json");
  // The last argument turns exceptions off, so bad text gives a discarded value that the next line
  // can report as a normal test failure.
  const auto json = nlohmann::json::parse(res->body, nullptr, false);
  ASSERT_FALSE(json.is_discarded());
  EXPECT_FALSE(json.contains("errorMsg"));
  const auto& card = json.at("resultContent");
  EXPECT_EQ(card.at("name"), "张三");
  EXPECT_TRUE(card.at("idNumber").is_string());
  const std::string photo = card.at("photo");
  // The field holds bare Base64 text with no prefix in front, so a client can decode it as it
  // stands.
  EXPECT_EQ(photo, Base64Encode(SamplePhotoJpeg()));
  const auto& jpeg = SamplePhotoJpeg();
  ASSERT_GT(jpeg.size(), 4u);
  // A JPEG file begins with the marker FF D8 and ends with FF D9. The size check above keeps the
  // indexes from the end within the data.
  EXPECT_EQ(jpeg[0], 0xFF);
  EXPECT_EQ(jpeg[1], 0xD8);
  EXPECT_EQ(jpeg[jpeg.size() - 2], 0xFF);
  EXPECT_EQ(jpeg[jpeg.size() - 1], 0xD9);
}

// Covers the three possible endings: one byte left over gives two padding signs, two give one, and
// a full group of three gives none. For "f", 0x66 splits into 011001 and 10 filled up to 100000,
// which are 25 and 32, or "Zg".
TEST(SimBase64, KnownVectors) {
  auto enc = [](const std::string& s) { return Base64Encode({s.begin(), s.end()}); };
  EXPECT_EQ(enc(""), "");
  EXPECT_EQ(enc("f"), "Zg==");
  EXPECT_EQ(enc("fo"), "Zm8=");
  EXPECT_EQ(enc("foo"), "Zm9v");
  EXPECT_EQ(enc("foobar"), "Zm9vYmFy");
  // High bytes must be treated as unsigned. FF D8 FF splits into 63, 61, 35 and 63, which gives
  // "/9j/".
  EXPECT_EQ(Base64Encode({0xFF, 0xD8, 0xFF}), "/9j/");
}

// Pairs a change to the switches with a check of the answer it should cause. The two run at
// different times: set before the simulator starts, check after the response has arrived.
struct HttpFaultCase {
  const char* name;
  std::function<void(HttpFaults&)> set;
  std::function<void(const httplib::Response&)> check;
};

void PrintTo(const HttpFaultCase& c, std::ostream* os) {
  *os << c.name;
}

// SimHttp already derives from testing::Test, so only the parameter interface is added.
// TestWithParam would bring in a second Test base class.
class SimHttpFault : public SimHttp, public ::testing::WithParamInterface<HttpFaultCase> {
 protected:
  void SetUp() override {
    // Has to come before SimHttp::SetUp, which copies faults into the configuration and starts the
    // service.
    GetParam().set(faults);
    SimHttp::SetUp();
  }
};

TEST_P(SimHttpFault, ReadCard) {
  auto res = Get("/readCard");
  ASSERT_TRUE(res);
  GetParam().check(*res);
}

// Only the first case shows up in the HTTP status. The other two answer 200, so a client that
// looks at the status alone would take them for a successful read.
INSTANTIATE_TEST_SUITE_P(
    Switches, SimHttpFault,
    ::testing::Values(
        HttpFaultCase{"Status", [](HttpFaults& f) { f.status = 503; },
                      [](const httplib::Response& r) {
                        EXPECT_EQ(r.status, 503);
                        // An error status still comes with a body, so a client cannot use an empty
                        // body as the sign of failure.
                        EXPECT_FALSE(r.body.empty());
                      }},
        HttpFaultCase{"NotJson", [](HttpFaults& f) { f.not_json = true; },
                      [](const httplib::Response& r) {
                        EXPECT_EQ(r.status, 200);
                        EXPECT_TRUE(nlohmann::json::parse(r.body, nullptr, false).is_discarded());
                      }},
        HttpFaultCase{"ErrorMsg", [](HttpFaults& f) { f.error_msg = "读卡器未连接"; },
                      [](const httplib::Response& r) {
                        EXPECT_EQ(r.status, 200);
                        const auto json = nlohmann::json::parse(r.body, nullptr, false);
                        ASSERT_TRUE(json.is_object());
                        // The default value makes a missing key fail the comparison instead of
                        // throwing an exception.
                        EXPECT_EQ(json.value("errorMsg", ""), "读卡器未连接");
                        // The record is still present beside the error text, so finding
                        // resultContent does not prove that the read succeeded.
                        EXPECT_TRUE(json.contains("resultContent"));
                      }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace linkprobe::sim
