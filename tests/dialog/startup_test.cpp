// The dialog's start: the table emptied before the socket opens, and the words for each way
// the open can go.
#include "dialog/startup.h"

#include <gtest/gtest.h>

#include <vector>

#include "testkit/loopback.h"
#include "tests/net/net_test_util.h"

namespace linkprobe::dialog {
namespace {

class NullSink final : public net::MessageSink {
 public:
  void PostMessage(uint32_t, uint64_t, int64_t) override {}
};

// Records what the list would be told, and whether the receiver ran at that moment.
class ListRecorder final : public net::DeviceTableObserver {
 public:
  explicit ListRecorder(net::NetCore& core) : core_(core) {}
  void RowAdded(int) override {}
  void ColumnChanged(int, int, const std::string&) override {}
  void AllRemoved() override {
    removed_while_receiving.push_back(core_.endpoint().socket_handle() >= 0);
  }
  std::vector<bool> removed_while_receiving;

 private:
  net::NetCore& core_;
};

TEST(StartupTest, TheTableIsEmptiedBeforeTheSocketOpens) {
  NullSink sink;
  net::NetCore core(support::LoopbackEndpoint(9), sink);
  ListRecorder list(core);
  // A row left from before: the list and the table must both start without it.
  net::testing::Packet reply = net::testing::MakeDiscoveryReply(
      net::testing::kMacA, net::testing::kUnitA, {10, 0, 0, 7}, "old");
  ASSERT_EQ(core.table().UpdateDeviceTable(reply.data()), 0);
  core.table().SetObserver(&list);

  EXPECT_EQ(OpenCore(core), net::OpenStatus::kOpen);
  EXPECT_EQ(core.table().device_count(), 0);
  EXPECT_EQ(list.removed_while_receiving, std::vector<bool>{false});
  EXPECT_GE(core.endpoint().socket_handle(), 0);
  core.Close();
  core.table().SetObserver(nullptr);
}

TEST(StartupTest, EachFailedOpenIsToldInItsOwnWords) {
  net::EndpointConfig config;
  config.interface = "eth9";
  config.local_port = 60001;
  const struct {
    net::OpenStatus status;
    std::string text;
  } cases[] = {
      {net::OpenStatus::kOpen, ""},
      {net::OpenStatus::kNoSocket, "无法创建 UDP 套接字！"},
      {net::OpenStatus::kInterfaceFailed, "无法使用网络接口 eth9！"},
      {net::OpenStatus::kBindFailed, "无法打开 UDP 端口 60001，可能已被其他程序占用！"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(OpenFailureText(c.status, config, SourceText), c.text) << static_cast<int>(c.status);
  }
}

}  // namespace
}  // namespace linkprobe::dialog
