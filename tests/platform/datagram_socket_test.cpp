// The shared datagram socket on loopback: who may share a port, the sender a receive reports,
// an oversized datagram told apart, and a wait that marks only the handle that is ready.
#include "platform/datagram_socket.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace linkprobe::platform {
namespace {

const Ipv4 kLoopback = {127, 0, 0, 1};

// Opens and binds to loopback; closes on destruction.
struct Bound {
  explicit Bound(PortSharing sharing, uint16_t port = 0) : socket(OpenDatagramSocket(sharing)) {
    bound = socket >= 0 && BindDatagramSocket(socket, kLoopback, port);
    if (!bound) error = LastSocketError();
  }
  ~Bound() { CloseDatagramSocket(socket); }
  uint16_t port() const { return DatagramSocketPort(socket); }
  int32_t socket;
  bool bound = false;
  std::string error;
};

struct SharingCase {
  const char* name;
  PortSharing first;
  PortSharing second;
  bool second_binds;
};

void PrintTo(const SharingCase& c, std::ostream* os) {
  *os << c.name;
}

class DatagramSharing : public ::testing::TestWithParam<SharingCase> {};

TEST_P(DatagramSharing, ASecondSocketBindsTheSamePortOnlyWhenBothShare) {
  const Bound first(GetParam().first);
  ASSERT_TRUE(first.bound) << first.error;
  ASSERT_NE(0, first.port());
  const Bound second(GetParam().second, first.port());
  EXPECT_EQ(GetParam().second_binds, second.bound) << second.error;
  if (!second.bound) {
    EXPECT_FALSE(second.error.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Sharing, DatagramSharing,
    ::testing::Values(
        SharingCase{"BothShared", PortSharing::kShared, PortSharing::kShared, true},
        SharingCase{"BothExclusive", PortSharing::kExclusive, PortSharing::kExclusive, false},
        SharingCase{"SharedAfterExclusive", PortSharing::kExclusive, PortSharing::kShared, false},
        SharingCase{"ExclusiveAfterShared", PortSharing::kShared, PortSharing::kExclusive, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DatagramSocket, ReportsTheSenderAndTellsAnOversizedDatagramApart) {
  const Bound receiver(PortSharing::kExclusive);
  const Bound sender(PortSharing::kExclusive);
  ASSERT_TRUE(receiver.bound && sender.bound);
  ASSERT_TRUE(IsDatagramSocketOpen(receiver.socket));

  const std::vector<uint8_t> small = {1, 2, 3};
  const std::vector<uint8_t> large(64, 0xAB);
  ASSERT_EQ(3, SendDatagram(sender.socket, small.data(), small.size(), kLoopback, receiver.port()));
  ASSERT_EQ(64,
            SendDatagram(sender.socket, large.data(), large.size(), kLoopback, receiver.port()));

  std::vector<uint8_t> buffer(16);
  const int32_t handles[2] = {receiver.socket, sender.socket};
  bool readable[2] = {false, true};
  ASSERT_EQ(1, WaitReadable(handles, readable, 2, 10000));
  EXPECT_TRUE(readable[0]);
  EXPECT_FALSE(readable[1]);

  DatagramPeer from;
  ASSERT_EQ(3, ReceiveDatagram(receiver.socket, buffer.data(), buffer.size(), &from));
  EXPECT_EQ(small, std::vector<uint8_t>(buffer.begin(), buffer.begin() + 3));
  EXPECT_TRUE(from.ipv4);
  EXPECT_EQ(kLoopback, from.ip);
  EXPECT_EQ(sender.port(), from.port);

  ASSERT_EQ(1, WaitReadable(handles, readable, 1, 10000));
  EXPECT_GT(ReceiveDatagram(receiver.socket, buffer.data(), buffer.size()),
            static_cast<int64_t>(buffer.size()));
  EXPECT_EQ(0, WaitReadable(handles, readable, 2, 0)) << "nothing left to read";
}

TEST(DatagramSocket, AClosedHandleIsNotOpen) {
  const int32_t socket = OpenDatagramSocket(PortSharing::kExclusive);
  ASSERT_GE(socket, 0);
  ASSERT_TRUE(SetDatagramBroadcast(socket));
  ASSERT_TRUE(SetDatagramReceiveBuffer(socket, 1 << 16));
  CloseDatagramSocket(socket);
  EXPECT_FALSE(IsDatagramSocketOpen(socket));
}

}  // namespace
}  // namespace linkprobe::platform
