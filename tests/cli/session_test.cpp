// The command line's session against a device played by a loopback peer: which answers may
// settle a request, and a local port that another program holds.
#include "cli/session.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <thread>

#include "protocol/requests.h"
#include "protocol/seal.h"
#include "tests/net/net_test_util.h"

namespace linkprobe::cli {
namespace {

using net::testing::kMacA;
using net::testing::kMacB;
using net::testing::kUnitA;
using net::testing::kUnitB;
using net::testing::MakeDiscoveryReply;
using net::testing::MakeReply;
using net::testing::Peer;
using net::testing::Sealed;

const PasswordKey kRightKey = PasswordKeyFromText("right-pass");
const PasswordKey kWrongKey = PasswordKeyFromText("wrong-pass");
constexpr auto kTimeout = std::chrono::seconds(3);

class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(0, peer_.port());
    key_.Update("right-pass");
    session_ = std::make_unique<Session>(
        std::vector<EndpointChoice>{{"", net::testing::LoopbackConfig(peer_.port())}}, key_);
    std::string error;
    ASSERT_TRUE(session_->Open(&error)) << error;
    peer_.SendTo(LocalPort(), MakeDiscoveryReply(kMacA, kUnitA, {10, 0, 0, 5}, "dev"));
    session_->Discover(Clock::now() + kTimeout, [&] { return !session_->Devices().empty(); });
    ASSERT_EQ(1u, session_->Devices().size());
    peer_.Receive();  // the discovery request
  }
  void TearDown() override { session_->Close(); }

  uint16_t LocalPort() { return session_->core(0).endpoint().local_port(); }

  // An answer, from the device's address or from another host's.
  struct Answer {
    Answer(net::testing::Packet p, bool elsewhere = false) : packet(p), from_elsewhere(elsewhere) {}
    net::testing::Packet packet;
    bool from_elsewhere;
  };

  // Reads the configuration while the peer answers the request with `answers`, in order.
  RequestResult ReadWith(const std::vector<Answer>& answers) {
    std::thread device([&] {
      for (int i = 0; i < 5; ++i) {  // skip discovery requests until the read arrives
        const auto request = peer_.Receive();
        if (request.size() == PACKET_SIZE && PacketCommand(request.data()) == CMD_READ_CONFIG) {
          break;
        }
      }
      for (const Answer& a : answers) {
        (a.from_elsewhere ? elsewhere_ : peer_).SendTo(LocalPort(), a.packet);
      }
    });
    const RequestBytes request = ReadConfigRequest();
    RequestResult r = session_->Request(session_->Devices()[0], request.data(), true,
                                        std::chrono::milliseconds(1500));
    device.join();
    return r;
  }

  Peer peer_;
  Peer elsewhere_;  // another host on the segment
  KeyText key_;
  std::unique_ptr<Session> session_;
};

TEST_F(SessionTest, AnUnreadableAnswerFromAnotherDeviceLeavesTheRequestPending) {
  const RequestResult r = ReadWith({
      Sealed(MakeReply(REPLY_READ_CONFIG, PAGE_CONFIG, kMacB, kUnitB), kWrongKey),
      Sealed(MakeReply(REPLY_READ_CONFIG, PAGE_CONFIG, kMacA, kUnitA, 0x11), kRightKey),
  });
  EXPECT_EQ(Outcome::kDone, r.outcome);
  ASSERT_TRUE(r.config.has_value());
  EXPECT_EQ(21 ^ 0x11, r.config->work_mode) << "the record of the genuine answer";
}

// What a refusal or an unreadable answer proves: nothing from another address, and from the
// device's address only the result at the time-out, which the device's sealed answer outranks.
struct ProofCase {
  const char* name;
  std::vector<std::pair<char, bool>> answers;  // 'r' refusal, 'u' unreadable, 's' sealed; elsewhere
  Outcome expected;
};

class SessionProofTest : public SessionTest, public ::testing::WithParamInterface<ProofCase> {};

TEST_P(SessionProofTest, GivesTheOutcome) {
  std::vector<Answer> answers;
  for (const auto& [kind, elsewhere] : GetParam().answers) {
    const auto packet =
        kind == 'r'   ? MakeReply(0xC2, PAGE_CONFIG, kMacA, kUnitA)
        : kind == 'u' ? Sealed(MakeReply(REPLY_READ_CONFIG, PAGE_CONFIG, kMacA, kUnitA), kWrongKey)
                      : Sealed(MakeReply(REPLY_READ_CONFIG, PAGE_CONFIG, kMacA, kUnitA), kRightKey);
    answers.emplace_back(packet, elsewhere);
  }
  const RequestResult r = ReadWith(answers);
  EXPECT_EQ(GetParam().expected, r.outcome);
  EXPECT_EQ(r.outcome == Outcome::kDone, r.config.has_value());
}

INSTANTIATE_TEST_SUITE_P(
    Answers, SessionProofTest,
    ::testing::Values(
        ProofCase{"RefusalFromTheDevice", {{'r', false}}, Outcome::kRefused},
        ProofCase{"UnreadableFromTheDevice", {{'u', false}}, Outcome::kUnverified},
        ProofCase{"RefusalFromElsewhere", {{'r', true}}, Outcome::kNoAnswer},
        ProofCase{"UnreadableFromElsewhere", {{'u', true}}, Outcome::kNoAnswer},
        ProofCase{"RefusalFromTheDeviceThenSealed", {{'r', false}, {'s', false}}, Outcome::kDone},
        ProofCase{
            "UnreadableFromTheDeviceThenSealed", {{'u', false}, {'s', false}}, Outcome::kDone},
        ProofCase{"RefusalFromElsewhereThenSealed", {{'r', true}, {'s', false}}, Outcome::kDone},
        ProofCase{"SealedFromElsewhere", {{'s', true}}, Outcome::kDone}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SessionTest, OnlyForeignAnswersEndWithoutAnAnswer) {
  const RequestResult r = ReadWith({
      Sealed(MakeReply(REPLY_READ_CONFIG, PAGE_CONFIG, kMacB, kUnitB), kWrongKey),
      MakeReply(0xC2, PAGE_CONFIG, kMacB, kUnitB),
  });
  EXPECT_EQ(Outcome::kNoAnswer, r.outcome);
}

// A fleet run's steps for one device: one read under `key`.
class ReadUnder final : public DeviceSteps {
 public:
  explicit ReadUnder(const PasswordKey& key) : key_(key) {}
  std::optional<StepRequest> Next(const RequestResult* last) override {
    if (last != nullptr) {
      result = *last;
      return std::nullopt;
    }
    StepRequest step;
    const RequestBytes read = ReadConfigRequest();
    std::copy(read.begin(), read.end(), step.packet.begin());
    step.expect_config = true;
    step.timeout = std::chrono::milliseconds(1500);
    step.key = key_;
    return step;
  }
  RequestResult result;

 private:
  PasswordKey key_;
};

// Two devices with different passwords in flight at once: each request is sealed under its
// own device's key, each answer opens under its device's key and settles its own request only
// (by MAC and unit id), in whatever order the answers come.
TEST_F(SessionTest, AFleetRunMatchesAnswersToTheirDevicesUnderTheirOwnKeys) {
  const PasswordKey key_b = PasswordKeyFromText("b-pass");
  peer_.SendTo(LocalPort(), MakeDiscoveryReply(kMacB, kUnitB, {10, 0, 0, 6}, "other"));
  session_->Discover(Clock::now() + kTimeout, [&] { return session_->Devices().size() == 2; });
  ASSERT_EQ(2u, session_->Devices().size());
  std::vector<FoundDevice> devices = session_->Devices();
  if (devices[0].entry.device_mac != kMacA) std::swap(devices[0], devices[1]);

  bool sealed_a = false, sealed_b = false;
  std::thread device([&] {
    // Both reads arrive before any answer goes out; discovery requests are skipped.
    for (int i = 0; i < 8 && !(sealed_a && sealed_b); ++i) {
      auto request = peer_.Receive();
      if (request.size() != PACKET_SIZE || PacketCommand(request.data()) != CMD_READ_CONFIG) {
        continue;
      }
      const bool to_a = PacketMac(request.data()) == kMacA;
      const bool opens = OpenPacket(request.data(), to_a ? kRightKey : key_b) == 0;
      (to_a ? sealed_a : sealed_b) = opens;
    }
    // B's MAC with A's unit id (no device of the run) first, then B's answer, then A's.
    peer_.SendTo(LocalPort(),
                 Sealed(MakeReply(REPLY_READ_CONFIG, PAGE_CONFIG, kMacB, kUnitA, 0x33), key_b));
    peer_.SendTo(LocalPort(),
                 Sealed(MakeReply(REPLY_READ_CONFIG, PAGE_CONFIG, kMacB, kUnitB, 0x22), key_b));
    peer_.SendTo(LocalPort(),
                 Sealed(MakeReply(REPLY_READ_CONFIG, PAGE_CONFIG, kMacA, kUnitA, 0x11), kRightKey));
  });
  ReadUnder a(kRightKey), b(key_b);
  session_->RunFleet(devices, {&a, &b}, 2);
  device.join();
  EXPECT_TRUE(sealed_a);
  EXPECT_TRUE(sealed_b);
  ASSERT_EQ(Outcome::kDone, a.result.outcome);
  ASSERT_EQ(Outcome::kDone, b.result.outcome);
  EXPECT_EQ(21 ^ 0x11, a.result.config->work_mode);
  EXPECT_EQ(21 ^ 0x22, b.result.config->work_mode);
}

TEST(SessionPortTest, APortThatAnotherProgramHoldsIsReported) {
  // Another program's socket on a free port, even one that allows address reuse.
  const int other = ::socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(other, 0);
  const int one = 1;
  ASSERT_EQ(0, ::setsockopt(other, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one));
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(0, ::bind(other, reinterpret_cast<sockaddr*>(&sa), sizeof sa));
  socklen_t len = sizeof sa;
  ASSERT_EQ(0, ::getsockname(other, reinterpret_cast<sockaddr*>(&sa), &len));
  const uint16_t port = ntohs(sa.sin_port);

  net::EndpointConfig config = net::testing::LoopbackConfig(50000);
  config.local_port = port;
  KeyText key;
  Session session({{"", config}}, key);
  std::string error;
  EXPECT_FALSE(session.Open(&error));
  EXPECT_NE(std::string::npos, error.find("cannot open UDP port " + std::to_string(port))) << error;
  session.Close();
  ::close(other);
}

}  // namespace
}  // namespace linkprobe::cli
