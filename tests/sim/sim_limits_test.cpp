// The simulator against a hostile or careless peer: what its log file reveals and to whom,
// how large a flood lets it grow, clients that trickle bytes at the web service, and a reply
// queue under a flood.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "sim/simulator.h"
#include "sim_test_util.h"
#include "testkit/fleet.h"
#include "tests/support/files.h"
#include "tests/support/http.h"
#include "tests/support/wait_for.h"

namespace linkprobe::sim {
namespace {

using namespace std::chrono_literals;
using test::SealedRequest;
using test::TextPage;
using test::TrickleClient;
using test::UdpPeer;

std::string Hex(const uint8_t* data, std::size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < size; ++i) {
    out += kDigits[data[i] >> 4];
    out += kDigits[data[i] & 15];
  }
  return out;
}

// A log file that was there before (world-readable, with old contents) or was not.
class SimLogFile : public ::testing::TestWithParam<bool> {};

TEST_P(SimLogFile, IsPrivateAndNeverHoldsANewPassword) {
  support::TempDir dir;
  ASSERT_TRUE(dir.valid());
  const std::filesystem::path log = dir / "sim.log";
  if (GetParam()) {
    std::ofstream(log) << "old contents\n";
    ASSERT_EQ(chmod(log.c_str(), 0644), 0);
  }
  const std::string secret = "Tr0ub4dor&3";
  const BridgeSetup bridge = DefaultBridge();
  const Datagram request =
      SealedRequest(bridge, CMD_WRITE_PAGE, PAGE_PASSWORD, TextPage(secret), "");
  {
    SimulatorConfig config = support::LoopbackFleet(1, "");
    config.log_path = log.string();
    Simulator sim(config);
    ASSERT_TRUE(sim.Start()) << sim.error();
    UdpPeer peer;
    peer.SendTo(sim.port(), request);
    const auto ack = peer.Receive();
    ASSERT_TRUE(ack);
    ASSERT_EQ(PacketCommand(ack->data()), REPLY_WRITE_PAGE);
    ASSERT_EQ(sim.State(0).password, secret);
    // Under the old (empty) password now: refused, and the refusal is a password page too.
    peer.SendTo(sim.port(), request);
    ASSERT_TRUE(peer.Receive());
    sim.Stop();
  }

  struct stat st {};
  ASSERT_EQ(stat(log.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  const std::string text = support::ReadTextFile(log);
  EXPECT_EQ(text.find("old contents"), std::string::npos);
  // Everything was logged, headers and all, but no payload of the page.
  EXPECT_NE(text.find(Hex(request.data(), HEADER_SIZE) + " (payload redacted)"), std::string::npos)
      << text;
  EXPECT_EQ(text.find(secret), std::string::npos);
  EXPECT_EQ(text.find(Hex(reinterpret_cast<const uint8_t*>(secret.data()), secret.size())),
            std::string::npos);
  // The sealed payload opens under the empty key, so its ciphertext must not appear either.
  EXPECT_EQ(text.find(Hex(request.data() + OFF_PAYLOAD, 16)), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Cases, SimLogFile, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Existing" : "New"; });

TEST(SimLogFileOpen, RefusesASymbolicLink) {
  support::TempDir dir;
  ASSERT_TRUE(dir.valid());
  std::ofstream(dir / "target") << "keep\n";
  std::filesystem::create_symlink(dir / "target", dir / "link");
  SimulatorConfig config = support::LoopbackFleet(1, "");
  config.log_path = (dir / "link").string();
  Simulator sim(config);
  EXPECT_FALSE(sim.Start());
  EXPECT_EQ(support::ReadTextFile(dir / "target"), "keep\n");
}

// One bridge serving HTTP on a free loopback port, with this request deadline.
SimulatorConfig WebBridge(int request_deadline_ms) {
  SimulatorConfig config = support::LoopbackFleet(1, "");
  config.http_port = 0;
  config.http_request_deadline_ms = request_deadline_ms;
  return config;
}

TEST(SimHttpLimits, TrickleClientsDoNotStarveThePage) {
  // No deadline frees a connection while the test runs: only the service's own room does.
  Simulator sim(WebBridge(600000));
  ASSERT_TRUE(sim.Start()) << sim.error();
  const uint16_t port = sim.http_port(0);

  // More slow clients than the service serves at once, each sending a byte of a request
  // that never ends, every 2 s, for as long as the normal request is waiting.
  std::vector<std::unique_ptr<TrickleClient>> slow;
  for (int i = 0; i < 100; ++i) {
    slow.push_back(std::make_unique<TrickleClient>(port));
    ASSERT_TRUE(slow.back()->connected());
    slow.back()->SendByte();
  }
  std::atomic<bool> done{false};
  std::thread feeder([&] {
    for (int round = 0; round < 20 && !done; ++round) {
      for (int step = 0; step < 20 && !done; ++step) std::this_thread::sleep_for(100ms);
      for (auto& client : slow) client->SendByte();
    }
  });

  const auto answer = support::HttpGet("127.0.0.1", port, "/", 15s);
  done = true;
  feeder.join();
  ASSERT_TRUE(answer) << "no answer within 15 s while slow clients were connected";
  EXPECT_EQ(answer->status, 404);  // erased flash: no page, but an answer
  slow.clear();
  sim.Stop();
}

TEST(SimHttpLimits, ARequestEndsAtItsDeadlineWhateverTheClientSends) {
  Simulator sim(WebBridge(300));
  ASSERT_TRUE(sim.Start()) << sim.error();
  TrickleClient client(sim.http_port(0));
  ASSERT_TRUE(client.connected());
  // A byte every 50 ms keeps any per-read time-out from firing; only the whole-request
  // deadline ends the connection. The loop's bound (20 s) is far past it.
  bool closed = false;
  for (int i = 0; i < 400 && !closed; ++i) {
    client.SendByte();
    std::this_thread::sleep_for(50ms);
    closed = client.ClosedByPeer();
  }
  EXPECT_TRUE(closed) << "the service still held the connection after 400 bytes";
  sim.Stop();
}

TEST(SimLogFileCap, RotatesOnceFullSoAFloodCannotGrowIt) {
  support::TempDir dir;
  ASSERT_TRUE(dir.valid());
  const std::filesystem::path log = dir / "sim.log";
  const std::filesystem::path older = dir / "sim.log.1";
  constexpr uint64_t kCap = 16384;
  SimulatorConfig config = support::LoopbackFleet(1, "");
  config.log_path = log.string();
  config.log_max_bytes = kCap;
  Simulator sim(config);
  ASSERT_TRUE(sim.Start()) << sim.error();
  UdpPeer peer;
  // Two entries a request, about 1.3 KiB: some 40 times the cap. One at a time, each sent
  // once the answer to the one before is in, so that none is lost on the way.
  constexpr int kRequests = 500;
  for (int i = 0; i < kRequests; ++i) {
    peer.SendTo(sim.port(), test::DiscoveryRequest());
    ASSERT_TRUE(peer.Receive()) << i;
  }
  sim.Stop();

  ASSERT_TRUE(std::filesystem::is_regular_file(older));
  EXPECT_LE(std::filesystem::file_size(log), kCap);
  EXPECT_LE(std::filesystem::file_size(older), kCap);
  EXPECT_GT(std::filesystem::file_size(older), kCap / 2);
  // The newest lines are kept: the stop summary ends the current file.
  const std::string text = support::ReadTextFile(log);
  EXPECT_NE(text.find("reply queue: 0 dropped when full"), std::string::npos) << text;
  EXPECT_TRUE(text.rfind("RX peer=", 0) == 0 || text.rfind("TX peer=", 0) == 0)
      << "the file begins with a whole entry: " << text.substr(0, 80);
}

TEST(SimReplyQueue, StaysWithinItsBoundAndCountsDrops) {
  support::TempDir dir;
  ASSERT_TRUE(dir.valid());
  SimulatorConfig config = support::LoopbackFleet(4, "");
  config.max_queued_replies = 10;
  config.faults.delay_ms = 600000;  // nothing falls due while the test runs
  config.log_path = (dir / "sim.log").string();
  Simulator sim(config);
  ASSERT_TRUE(sim.Start()) << sim.error();
  UdpPeer peer;
  const Datagram discover = test::DiscoveryRequest();
  constexpr int kRequests = 10;  // 40 replies wanted, room for 10
  for (int i = 0; i < kRequests; ++i) peer.SendTo(sim.port(), discover);
  ASSERT_TRUE(support::WaitFor([&] { return sim.queue_drops() >= 30; }, 10s))
      << "drops: " << sim.queue_drops();
  ASSERT_TRUE(sim.WaitForReceived(kRequests, 10s));
  EXPECT_EQ(sim.queue_drops(), 30u);
  EXPECT_EQ(sim.queue_peak(), 10u);
  std::size_t logged = 0;
  for (const LoggedDatagram& d : sim.Log()) {
    if (d.direction == Direction::kDropped && d.verdict.rfind("reply queue full", 0) == 0) ++logged;
  }
  EXPECT_EQ(logged, 30u);
  sim.Stop();
  const std::string text = support::ReadTextFile(dir / "sim.log");
  EXPECT_NE(text.find("verdict=\"reply queue full (30 dropped so far)\""), std::string::npos);
  EXPECT_NE(text.find("reply queue: 30 dropped when full, at most 10 waiting"), std::string::npos)
      << text.substr(text.size() > 400 ? text.size() - 400 : 0);
}

}  // namespace
}  // namespace linkprobe::sim
