// The receiver thread against a real peer on loopback: classification, hand-over, the full
// slot array and the stop handshake.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

#include "net/endpoint.h"
#include "net/udp_socket.h"
#include "net_test_util.h"

namespace linkprobe::net::testing {
namespace {

const PasswordKey kRightKey = PasswordKeyFromText("right-pass");
const PasswordKey kWrongKey = PasswordKeyFromText("wrong-pass");

// Plays the transfer engine: counts passes, records acknowledgements handed to it.
class FakeHooks final : public TransferHooks {
 public:
  void TransferTick() override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++ticks_;
      if (watched_socket_ >= 0 && !IsSocketOpen(watched_socket_)) closed_under_thread_ = true;
    }
    cv_.notify_all();
  }
  bool TransferActive() const override { return active.load(std::memory_order_acquire); }
  void AcceptPageAck(const uint8_t* reply) override {
    std::lock_guard<std::mutex> lock(mutex_);
    Packet p;
    std::copy(reply, reply + PACKET_SIZE, p.begin());
    acks_.push_back(p);
  }

  bool WaitTicks(int count) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, kDeadline, [&] { return ticks_ >= count; });
  }
  void WatchSocket(int32_t socket) {
    std::lock_guard<std::mutex> lock(mutex_);
    watched_socket_ = socket;
  }
  bool closed_under_thread() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return closed_under_thread_;
  }
  std::vector<Packet> acks() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return acks_;
  }

  std::atomic<bool> active{false};

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  int ticks_ = 0;
  int32_t watched_socket_ = -1;
  bool closed_under_thread_ = false;
  std::vector<Packet> acks_;
};

struct Seen {
  std::vector<Message> messages;
  std::vector<Packet> stored;  // buffers taken from the slots, first 288 bytes
};

// A refusal from another device: stored unopened, so once it shows up in a slot every
// datagram sent before it has been through the receiver thread.
Packet Sentinel() {
  return MakeReply(0xC1, 0xBEEF, kMacB, kUnitB, 0x33);
}

// Drains messages and slots the way the window thread does (rearming the notices as it
// takes them) until the sentinel was taken; the sentinel is left out of the result, and so
// is the last WM_NET_REPLY when the sentinel alone was stored after the one before.
Seen CollectUntilSentinel(QueueSink& sink, Endpoint& endpoint) {
  Seen seen;
  bool sentinel_taken = false;
  while (!sentinel_taken) {
    std::optional<Message> m = sink.Wait(kDeadline);
    if (!m) {
      ADD_FAILURE() << "timed out waiting for the receiver thread";
      return seen;
    }
    seen.messages.push_back(*m);
    if (m->message == WM_REPLY_UNVERIFIED) endpoint.TakeUnverified();
    if (m->message != WM_NET_REPLY) continue;
    endpoint.RearmReplyNotice();
    const std::size_t stored_before = seen.stored.size();
    for (std::size_t s = 0; s < REPLY_SLOT_COUNT; ++s) {
      ReplyBuffer b = endpoint.TakeReply(s);
      if (!b) continue;
      if (SamePacket(b.get(), Sentinel())) {
        sentinel_taken = true;
        continue;
      }
      Packet p;
      std::copy(b.get(), b.get() + PACKET_SIZE, p.begin());
      seen.stored.push_back(p);
    }
    if (sentinel_taken && seen.stored.size() == stored_before) seen.messages.pop_back();
  }
  return seen;
}

Bytes ToBytes(const Packet& p, std::size_t size) {
  Bytes b(size, 0xEE);
  std::copy(p.begin(), p.begin() + static_cast<std::ptrdiff_t>(std::min(size, p.size())),
            b.begin());
  return b;
}

// The opened form of a sealed packet: header as sent, payload deciphered.
Packet Opened(const Packet& plain) {
  Packet sealed = Sealed(plain, kRightKey);
  std::copy(plain.begin() + OFF_PAYLOAD, plain.end(), sealed.begin() + OFF_PAYLOAD);
  return sealed;
}

struct ClassifierCase {
  std::string name;
  bool transfer_active;
  std::vector<Bytes> datagrams;
  std::vector<Message> messages;  // besides the WM_NET_REPLY of each stored reply
  std::vector<Packet> stored;
  std::vector<Packet> acks;
};

void PrintTo(const ClassifierCase& c, std::ostream* os) {
  *os << c.name;
}

std::vector<ClassifierCase> ClassifierCases() {
  const Packet request = Sealed(MakeReply(CMD_WRITE_CONFIG, 0), kRightKey);
  Packet high_byte_only = MakeReply(0x8004, 0);  // byte 22 is 0x04: not a reply
  const Packet discovery = MakeDiscoveryReply(kMacA, kUnitA, {10, 0, 0, 7}, "alias");
  Packet refusal = MakeReply(0xC1, 1);
  std::fill(refusal.begin(), refusal.begin() + 16, 0xA5);  // any tag at all
  const Packet write_ok = MakeReply(0x81, 2);
  const Packet bad_tag = Sealed(MakeReply(0x81, 7), kWrongKey);
  const Packet not_discovery = MakeReply(0x0184, 9);  // byte 22 is 0x84, command is not
  const Packet uri_ack = MakeReply(REPLY_WRITE_PAGE, PAGE_URI);
  const Packet page_ack = MakeReply(REPLY_WRITE_PAGE, 40);
  const Packet bad_page_ack = Sealed(MakeReply(REPLY_WRITE_PAGE, 41), kWrongKey);
  const Packet page_refused = MakeReply(0xC5, 42);

  return {
      {"RequestIgnored", false, {ToBytes(request, 288)}, {}, {}, {}},
      {"HighByteDoesNotMakeAReply", false, {ToBytes(high_byte_only, 288)}, {}, {}, {}},
      {"DiscoveryReplyStoredUnopened", false, {ToBytes(discovery, 288)}, {}, {discovery}, {}},
      {"RefusalStoredUnopened", false, {ToBytes(refusal, 288)}, {}, {refusal}, {}},
      {"SealedReplyOpenedAndStored",
       false,
       {ToBytes(Sealed(write_ok, kRightKey), 288)},
       {},
       {Opened(write_ok)},
       {}},
      {"BadTagPostsUnverified",
       false,
       {ToBytes(bad_tag, 288)},
       {{WM_REPLY_UNVERIFIED, 0x81, 7}},
       {},
       {}},
      {"WholeCommandComparedWithDiscovery",
       false,
       {ToBytes(not_discovery, 288)},
       {{WM_REPLY_UNVERIFIED, 0x0184, 9}},
       {},
       {}},
      {"PageAckOutsideTransferStored",
       false,
       {ToBytes(Sealed(uri_ack, kRightKey), 288)},
       {},
       {Opened(uri_ack)},
       {}},
      {"ShortDatagramDropped", false, {ToBytes(refusal, 287)}, {}, {}, {}},
      // The short one would otherwise be read over the bytes the unverified reply left.
      {"ShortAfterUnverifiedDropped",
       false,
       {ToBytes(bad_tag, 288), ToBytes(bad_tag, 40)},
       {{WM_REPLY_UNVERIFIED, 0x81, 7}},
       {},
       {}},
      {"OversizedDropped", false, {ToBytes(refusal, 2049)}, {}, {}, {}},
      {"FullBufferAccepted", false, {ToBytes(refusal, 2048)}, {}, {refusal}, {}},
      {"PageAckDuringTransferGoesToEngine",
       true,
       {ToBytes(Sealed(page_ack, kRightKey), 288)},
       {},
       {},
       {Opened(page_ack)}},
      {"UnverifiedPageAckDuringTransfer",
       true,
       {ToBytes(bad_page_ack, 288)},
       {{WM_REPLY_UNVERIFIED, REPLY_WRITE_PAGE, 41}},
       {},
       {}},
      {"RefusedPageDuringTransferStored",
       true,
       {ToBytes(page_refused, 288)},
       {},
       {page_refused},
       {}},
      {"OtherReplyDuringTransferStored",
       true,
       {ToBytes(Sealed(write_ok, kRightKey), 288)},
       {},
       {Opened(write_ok)},
       {}},
  };
}

class ClassifierTest : public ::testing::TestWithParam<ClassifierCase> {};

TEST_P(ClassifierTest, PostsStoresAndHandsOver) {
  const ClassifierCase& c = GetParam();
  Peer peer;
  ASSERT_NE(0, peer.port());
  KeyText key;
  key.Update("right-pass");
  QueueSink sink;
  FakeHooks hooks;
  hooks.active = c.transfer_active;
  Endpoint endpoint(LoopbackConfig(peer.port()), sink, key);
  endpoint.SetTransferHooks(&hooks);
  endpoint.Open();
  ASSERT_GE(endpoint.socket_handle(), 0);
  ASSERT_NE(0, endpoint.local_port());

  for (const Bytes& d : c.datagrams) peer.SendTo(endpoint.local_port(), d);
  peer.SendTo(endpoint.local_port(), Sentinel());
  const Seen seen = CollectUntilSentinel(sink, endpoint);

  std::vector<Message> other;
  for (const Message& m : seen.messages) {
    if (m.message != WM_NET_REPLY) other.push_back(m);
  }
  ASSERT_EQ(c.messages.size(), other.size());
  for (std::size_t i = 0; i < other.size(); ++i) {
    EXPECT_EQ(c.messages[i].message, other[i].message);
    EXPECT_EQ(c.messages[i].wparam, other[i].wparam);
    EXPECT_EQ(c.messages[i].lparam, other[i].lparam);
  }
  // At most one WM_NET_REPLY waits at a time, and every store is announced by one.
  EXPECT_LE(seen.messages.size() - other.size(), c.stored.size());
  if (!c.stored.empty()) {
    EXPECT_GE(seen.messages.size() - other.size(), 1u);
  }
  EXPECT_EQ(c.stored, seen.stored);
  EXPECT_EQ(c.acks, hooks.acks());
  endpoint.Close();
}

INSTANTIATE_TEST_SUITE_P(Datagrams, ClassifierTest, ::testing::ValuesIn(ClassifierCases()),
                         [](const auto& info) { return info.param.name; });

TEST(EndpointTest, TransferTickRunsEveryPassWithoutTraffic) {
  Peer peer;
  QueueSink sink;
  KeyText key;
  FakeHooks hooks;
  Endpoint endpoint(LoopbackConfig(peer.port()), sink, key);
  endpoint.SetTransferHooks(&hooks);
  endpoint.Open();
  EXPECT_TRUE(hooks.WaitTicks(3));
  endpoint.Close();
  EXPECT_EQ(0u, sink.size());
}

// A datagram that fails its check: once its notice is posted, every datagram sent before it
// has been through the receiver thread.
Packet Barrier(uint16_t n) {
  return Sealed(MakeReply(0x81, n, kMacB, kUnitB), PasswordKeyFromText("not-the-key"));
}

// Sends `barrier` and waits for its WM_REPLY_UNVERIFIED (taking the notices to rearm);
// returns how many WM_NET_REPLY came before it.
std::size_t WaitPastBarrier(Peer& peer, QueueSink& sink, Endpoint& endpoint,
                            const Packet& barrier) {
  peer.SendTo(endpoint.local_port(), barrier);
  std::size_t net_replies = 0;
  while (true) {
    const std::optional<Message> m = sink.Wait(kDeadline);
    if (!m) {
      ADD_FAILURE() << "the barrier never arrived";
      return net_replies;
    }
    if (m->message == WM_NET_REPLY) ++net_replies;
    if (m->message == WM_REPLY_UNVERIFIED) {
      endpoint.TakeUnverified();
      return net_replies;
    }
  }
}

TEST(EndpointTest, FullSlotsDropTheNewestAndOneNoticeWaitsForAll) {
  Peer peer;
  QueueSink sink;
  KeyText key;
  Endpoint endpoint(LoopbackConfig(peer.port()), sink, key);
  endpoint.Open();

  // Paced in batches so the socket's receive buffer never overflows.
  constexpr std::size_t kBatch = 32;
  const std::size_t total = REPLY_SLOT_COUNT + 1;
  std::size_t sent = 0;
  std::size_t net_replies = 0;
  while (sent < total) {
    const std::size_t n = std::min(kBatch, total - sent);
    for (std::size_t i = 0; i < n; ++i, ++sent) {
      peer.SendTo(endpoint.local_port(), MakeReply(0xC1, static_cast<uint16_t>(sent)));
    }
    net_replies += WaitPastBarrier(peer, sink, endpoint, Barrier(static_cast<uint16_t>(sent)));
  }
  EXPECT_EQ(1u, net_replies) << "the window thread never rearmed: one notice for all";
  EXPECT_EQ(1u, endpoint.replies_dropped()) << "the newest, after its wait for a slot";

  for (std::size_t s = 0; s < REPLY_SLOT_COUNT; ++s) {
    ReplyBuffer b = endpoint.TakeReply(s);
    ASSERT_TRUE(b) << "slot " << s;
    EXPECT_EQ(s, PacketArgument(b.get())) << "slot " << s;
  }
  for (std::size_t s = 0; s < REPLY_SLOT_COUNT; ++s) EXPECT_FALSE(endpoint.TakeReply(s));

  // Rearmed, the next reply is announced again; it stays behind for the destructor to free.
  endpoint.RearmReplyNotice();
  peer.SendTo(endpoint.local_port(), MakeReply(0xC1, 5000));
  const std::optional<Message> m = sink.Wait(kDeadline);
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(WM_NET_REPLY, m->message);
  endpoint.Close();
}

TEST(EndpointTest, UnreadableFloodGivesOneNoticeWithBoundedDistinctSenders) {
  Peer peer;
  QueueSink sink;
  KeyText key;
  key.Update("right-pass");
  Endpoint endpoint(LoopbackConfig(peer.port()), sink, key);
  endpoint.Open();
  const PasswordKey wrong = PasswordKeyFromText("wrong-pass");
  // 40 senders, each twice: only the first 16 distinct headers are kept, each once.
  for (int round = 0; round < 2; ++round) {
    for (uint8_t i = 0; i < 40; ++i) {
      MacAddress mac = kMacA;
      mac[5] = i;
      peer.SendTo(endpoint.local_port(), Sealed(MakeReply(0x81, 7, mac, kUnitA), wrong));
    }
  }
  // A stored refusal last: once it is announced, the flood has been through.
  peer.SendTo(endpoint.local_port(), Sentinel());
  std::vector<Message> messages;
  while (messages.empty() || messages.back().message != WM_NET_REPLY) {
    const std::optional<Message> m = sink.Wait(kDeadline);
    ASSERT_TRUE(m.has_value());
    messages.push_back(*m);
  }
  ASSERT_EQ(2u, messages.size()) << "one notice of each kind";
  EXPECT_EQ(WM_REPLY_UNVERIFIED, messages[0].message);
  const std::vector<UnverifiedNotice> notices = endpoint.TakeUnverified();
  ASSERT_EQ(UNVERIFIED_NOTICE_LIMIT, notices.size());
  for (std::size_t i = 0; i < notices.size(); ++i) {
    EXPECT_EQ(i, notices[i].mac[5]) << "oldest first";
    EXPECT_EQ(0x81, notices[i].command);
    EXPECT_EQ(7, notices[i].argument);
  }
  // Senders 16..39 twice; the repeats of 0..15 are duplicates, neither kept nor counted.
  EXPECT_EQ(2u * (40 - UNVERIFIED_NOTICE_LIMIT), endpoint.unverified_dropped());
  endpoint.Close();
}

TEST(EndpointTest, TheSocketIsExclusiveAndASecondBindIsReported) {
  Peer peer;
  QueueSink sink, second_sink;
  KeyText key;
  Endpoint first(LoopbackConfig(peer.port()), sink, key);
  ASSERT_EQ(OpenStatus::kOpen, first.Open());
  ASSERT_NE(0, first.local_port());

  EndpointConfig same = LoopbackConfig(peer.port());
  same.local_port = first.local_port();
  Endpoint second(same, second_sink, key);
  EXPECT_EQ(OpenStatus::kBindFailed, second.Open());
  EXPECT_EQ(OpenStatus::kBindFailed, second.open_status());

  // The replies still reach the first endpoint alone.
  peer.SendTo(first.local_port(), MakeReply(0xC1, 1));
  const std::optional<Message> m = sink.Wait(kDeadline);
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(WM_NET_REPLY, m->message);
  EXPECT_FALSE(second_sink.Wait(std::chrono::milliseconds(100)).has_value());
  second.Close();
  first.Close();
}

TEST(EndpointTest, StopHandshakeEndsThreadBeforeClosingSocket) {
  Peer peer;
  QueueSink sink;
  KeyText key;
  FakeHooks hooks;
  Endpoint endpoint(LoopbackConfig(peer.port()), sink, key);
  endpoint.SetTransferHooks(&hooks);
  endpoint.Open();
  const int32_t socket = endpoint.socket_handle();
  const uint16_t port = endpoint.local_port();
  ASSERT_GE(socket, 0);
  hooks.WatchSocket(socket);
  ASSERT_TRUE(hooks.WaitTicks(2));

  const auto start = std::chrono::steady_clock::now();
  endpoint.Close();
  const auto took = std::chrono::steady_clock::now() - start;
  RecordProperty(
      "close_ms",
      std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));

  EXPECT_EQ(SOCKET_ENDED, endpoint.socket_handle());
  EXPECT_FALSE(hooks.closed_under_thread()) << "socket closed while the thread still ran";
  EXPECT_FALSE(IsSocketOpen(socket));
  // The port is free again: a socket without address reuse can bind it.
  const int32_t again = CreateUdpSocket();
  EXPECT_EQ(0, BindUdpSocket(again, kLoopback, port));
  CloseUdpSocket(again);

  EXPECT_EQ(-1, endpoint.SendPacket(MakeReply(CMD_REBOOT, 0).data()));
  endpoint.Close();  // a second close finds the thread gone and returns
  EXPECT_EQ(SOCKET_ENDED, endpoint.socket_handle());
}

TEST(EndpointTest, NeverOpenedClosesAtOnceAndSendsNothing) {
  QueueSink sink;
  KeyText key;
  Endpoint endpoint(LoopbackConfig(9), sink, key);
  Packet p = MakeReply(CMD_REBOOT, 0);
  EXPECT_EQ(-1, endpoint.SendPacket(p.data()));
  endpoint.Close();
  EXPECT_EQ(SOCKET_STOP, endpoint.socket_handle());
}

// With the descriptor limit reached, socket creation fails: the thread ends on its own,
// sends fail, and closing does not wait.
TEST(EndpointTest, NoSocketThreadEndsAndCloseReturns) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the UBSan runtime needs free descriptors to check the thread's start";
#endif
  rlimit saved{};
  ASSERT_EQ(0, getrlimit(RLIMIT_NOFILE, &saved));
  const int lowest_free = dup(0);
  ASSERT_GE(lowest_free, 0);
  close(lowest_free);

  QueueSink sink;
  KeyText key;
  Endpoint endpoint(LoopbackConfig(9), sink, key);
  rlimit tight = saved;
  tight.rlim_cur = static_cast<rlim_t>(lowest_free);
  ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &tight));
  endpoint.Open();
  const int32_t handle = endpoint.socket_handle();
  ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &saved));

  EXPECT_LT(handle, 0);
  Packet p = MakeReply(CMD_REBOOT, 0);
  EXPECT_EQ(-1, endpoint.SendPacket(p.data()));
  endpoint.Close();
  EXPECT_EQ(SOCKET_ENDED, endpoint.socket_handle());
  EXPECT_EQ(0u, sink.size());
}

TEST(EndpointTest, OpenCloseOpenReceivesAgain) {
  Peer peer;
  QueueSink sink;
  KeyText key;
  Endpoint endpoint(LoopbackConfig(peer.port()), sink, key);
  endpoint.Open();
  endpoint.Close();
  endpoint.Open();
  ASSERT_GE(endpoint.socket_handle(), 0);
  peer.SendTo(endpoint.local_port(), MakeReply(0xC3, 77));
  const std::optional<Message> m = sink.Wait(kDeadline);
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(WM_NET_REPLY, m->message);
  ReplyBuffer b = endpoint.TakeReply(0);
  ASSERT_TRUE(b);
  EXPECT_EQ(77, PacketArgument(b.get()));
}

TEST(EndpointTest, SendPacketSealsEverythingButDiscovery) {
  Peer peer;
  QueueSink sink;
  KeyText key;
  key.Update("right-pass");
  Endpoint endpoint(LoopbackConfig(peer.port()), sink, key);
  endpoint.Open();

  const Packet plain = MakeReply(CMD_WRITE_CONFIG, 3);
  Packet out = plain;
  EXPECT_EQ(static_cast<int>(PACKET_SIZE), endpoint.SendPacket(out.data()));
  Bytes wire = peer.Receive();
  ASSERT_EQ(PACKET_SIZE, wire.size());
  EXPECT_TRUE(std::equal(out.begin(), out.end(), wire.begin())) << "sealed in place as sent";
  EXPECT_FALSE(std::equal(plain.begin() + OFF_PAYLOAD, plain.end(), wire.begin() + OFF_PAYLOAD));
  EXPECT_TRUE(std::equal(plain.begin() + 16, plain.begin() + 32, wire.begin() + 16));
  EXPECT_EQ(0, OpenPacket(wire.data(), kRightKey));
  EXPECT_TRUE(std::equal(plain.begin() + OFF_PAYLOAD, plain.end(), wire.begin() + OFF_PAYLOAD));
  endpoint.Close();
}

// Keys per device: a request sealed under the key it is given, and each device's answer
// opened under its own entry while a device without one falls back to the key text.
TEST(EndpointTest, DeviceKeysSealAndOpenUnderEachDevicesOwnKey) {
  const PasswordKey key_b = PasswordKeyFromText("b-pass");
  Peer peer;
  QueueSink sink;
  KeyText key;
  key.Update("right-pass");
  DeviceKeys keys;
  keys.Set(kMacB, key_b);
  Endpoint endpoint(LoopbackConfig(peer.port()), sink, key);
  endpoint.SetDeviceKeys(&keys);
  endpoint.Open();

  Packet request = MakeReply(CMD_READ_CONFIG, 2, kMacB, kUnitB);
  ASSERT_EQ(static_cast<int>(PACKET_SIZE), endpoint.SendPacket(request.data(), key_b));
  Bytes wire = peer.Receive();
  ASSERT_EQ(PACKET_SIZE, wire.size());
  EXPECT_NE(0, OpenPacket(Bytes(wire).data(), kRightKey)) << "not under the key text";
  EXPECT_EQ(0, OpenPacket(wire.data(), key_b));

  const Packet from_b = MakeReply(REPLY_READ_CONFIG, PAGE_CONFIG, kMacB, kUnitB, 0x22);
  const Packet from_a = MakeReply(REPLY_READ_CONFIG, PAGE_CONFIG, kMacA, kUnitA, 0x11);
  // B's MAC under the key text's key: B's entry does not open it.
  peer.SendTo(endpoint.local_port(), Sealed(from_b, kRightKey));
  const std::optional<Message> m = sink.Wait(kDeadline);
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(WM_REPLY_UNVERIFIED, m->message);
  const std::vector<UnverifiedNotice> notices = endpoint.TakeUnverified();
  ASSERT_EQ(1u, notices.size());
  EXPECT_EQ(kMacB, notices[0].mac);

  peer.SendTo(endpoint.local_port(), Sealed(from_b, key_b));
  peer.SendTo(endpoint.local_port(), Sealed(from_a, kRightKey));
  peer.SendTo(endpoint.local_port(), Sentinel());
  const Seen seen = CollectUntilSentinel(sink, endpoint);
  ASSERT_EQ(2u, seen.stored.size());
  EXPECT_TRUE(
      std::equal(from_b.begin() + OFF_PAYLOAD, from_b.end(), seen.stored[0].begin() + OFF_PAYLOAD));
  EXPECT_TRUE(
      std::equal(from_a.begin() + OFF_PAYLOAD, from_a.end(), seen.stored[1].begin() + OFF_PAYLOAD));
  endpoint.SetDeviceKeys(nullptr);
  endpoint.Close();
}

}  // namespace
}  // namespace linkprobe::net::testing
