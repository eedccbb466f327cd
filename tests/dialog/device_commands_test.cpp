// The device commands against a recording view: each command's steps and refusals, and what
// reaches a device on loopback (a plain socket stands in for it). Whether a command sent
// nothing is settled by order: a marker datagram sent after it must be the first to arrive.
#include "dialog/device_commands.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "dialog/dialog_template.h"
#include "dialog/dialog_texts.h"
#include "dialog/startup.h"
#include "protocol/key_text.h"
#include "testkit/loopback.h"
#include "tests/net/net_test_util.h"

namespace linkprobe::dialog {
namespace {

// Drives a DeviceCommands object whose view records calls and whose core sends to a UDP socket on
// loopback that plays the device. SetUp binds that socket first, because its port is needed to
// build the core, and the engine and commands are then built on top of the core. A test scripts
// the view, runs a command, and compares the recorded texts with the datagram that
// FirstCommandAfterMarker reads. The table test runs its cases in one fixture, so each case has to
// leave the device socket empty for the next.
constexpr uint16_t kMarkerCommand = 0x7777;

class NullSink final : public net::MessageSink {
 public:
  void PostMessage(uint32_t, uint64_t, int64_t) override {}
};

// Records every call; answers from scripted values.
class RecordingView final : public CommandView {
 public:
  // An id without an entry reads as an empty text, so a test sets only the boxes it cares about.
  std::string CommandText(int id) const override {
    const auto it = texts.find(id);
    return it == texts.end() ? std::string() : it->second;
  }
  int FirstSelectedRow() const override { return selected; }
  // Empty texts are recorded too. In the case table {""} means the box was cleared once, while {}
  // means it was not touched.
  void SetResultText(const std::string& utf8_text) override { results.push_back(utf8_text); }
  void ShowCommandMessage(const char* source) override { messages.push_back(source); }
  // The record is zeroed whatever the answer, so an accepted one has defined contents. The
  // scripted result is 0 to accept and -1 to refuse.
  int32_t CollectConfig(DeviceConfig& record) override {
    ++collected;
    record = DeviceConfig{};
    return collect_result;
  }
  // Fails without writing through the pointer, which is what makes the file command stop before it
  // sends anything.
  int32_t PrepareFileImage(uint32_t*) override { return -1; }

  std::map<int, std::string> texts;
  int selected = -1;
  int32_t collect_result = 0;
  int collected = 0;
  std::vector<std::string> messages;
  std::vector<std::string> results;
};

class DeviceCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    device_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(device_, 0);
    // The port stays 0 here, so bind picks a free one. getsockname then overwrites the address
    // with the real port, which both the core and the marker need.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(device_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    ASSERT_EQ(::getsockname(device_, reinterpret_cast<sockaddr*>(&address), &length), 0);
    device_address_ = address;
    core_.emplace(support::LoopbackEndpoint(ntohs(address.sin_port)), sink_);
    engine_.emplace(*core_, sink_, image_, clock_, repeat_);
    commands_.emplace(view_, *core_, image_, *engine_);
    ASSERT_EQ(OpenCore(*core_), net::OpenStatus::kOpen);
    net::testing::Packet reply = net::testing::MakeDiscoveryReply(
        net::testing::kMacA, net::testing::kUnitA, {127, 0, 0, 1}, "dev");
    // The row goes in after OpenCore because opening empties the table. It lands in row 0, so a
    // selection of 0 is this device and 1 is already past the end.
    ASSERT_EQ(core_->table().UpdateDeviceTable(reply.data()), 0);
  }
  void TearDown() override {
    // TearDown also runs after a failed ASSERT in SetUp, when the core or the socket may not exist
    // yet.
    if (core_) core_->Close();
    if (device_ >= 0) ::close(device_);
  }

  // The command of the first datagram the device receives after the step: the step's own, or
  // the marker sent after it when the step sent nothing.
  std::optional<uint16_t> FirstCommandAfterMarker() {
    const int marker = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    net::testing::Packet packet{};
    SetPacketCommand(packet.data(), kMarkerCommand);
    ::sendto(marker, packet.data(), packet.size(), 0,
             reinterpret_cast<const sockaddr*>(&device_address_), sizeof device_address_);
    ::close(marker);
    // Three seconds bound the wait. If not even the marker arrives, the empty optional equals no
    // expected command and the case fails instead of hanging.
    pollfd wait{device_, POLLIN, 0};
    if (::poll(&wait, 1, 3000) != 1) return std::nullopt;
    // One byte more than a packet, so an oversized datagram shows up as a wrong length instead of
    // being cut to the right one.
    uint8_t got[PACKET_SIZE + 1];
    if (::recv(device_, got, sizeof got, 0) != static_cast<ssize_t>(PACKET_SIZE)) return 0;
    // The marker itself is drained when the step's datagram came first.
    const uint16_t command = PacketCommand(got);
    if (command != kMarkerCommand) {
      // A marker left in the queue would be read as the next case's first datagram. After a
      // restart, for example, CMD_REBOOT is returned and the marker behind it is thrown away here.
      if (::poll(&wait, 1, 3000) == 1) ::recv(device_, got, sizeof got, 0);
    }
    return command;
  }

  int device_ = -1;
  sockaddr_in device_address_{};
  NullSink sink_;
  // Optional because the port is known only after bind. The objects built on the core are declared
  // after it and so destroyed before it.
  std::optional<net::NetCore> core_;
  transfer::PageImage image_;
  transfer::SystemClock clock_;
  transfer::DefaultRepeatPolicy repeat_;
  std::optional<transfer::TransferEngine> engine_;
  RecordingView view_;
  std::optional<DeviceCommands> commands_;
};

TEST_F(DeviceCommandsTest, EachCommandsStepsAndRefusals) {
  using Command = bool (DeviceCommands::*)();
  // One character over the limit of 15. Both boxes get the same text, so the refusal cannot come
  // from the two differing.
  const std::string too_long(16, 'p');
  const struct {
    const char* name;
    Command command;
    int selected;
    std::string new_password, again;
    int32_t collect_result;
    std::vector<std::string> messages;
    std::vector<std::string> results;  // what went into the result box
    uint16_t sent;                     // kMarkerCommand: nothing
  } cases[] = {
      {"restart, nothing selected",
       &DeviceCommands::RestartDevice,
       -1,
       "",
       "",
       0,
       {kSelectDeviceText},
       {},
       kMarkerCommand},
      {"restart, a row past the table",
       &DeviceCommands::RestartDevice,
       1,
       "",
       "",
       0,
       {kSelectDeviceText},
       {},
       kMarkerCommand},
      {"restart", &DeviceCommands::RestartDevice, 0, "", "", 0, {}, {""}, CMD_REBOOT},
      {"read, nothing selected: silent",
       &DeviceCommands::ReadConfig,
       -1,
       "",
       "",
       0,
       {},
       {""},
       kMarkerCommand},
      {"read", &DeviceCommands::ReadConfig, 0, "", "", 0, {}, {""}, CMD_READ_CONFIG},
      {"write, record refused",
       &DeviceCommands::WriteConfig,
       0,
       "",
       "",
       -1,
       {},
       {""},
       kMarkerCommand},
      {"write", &DeviceCommands::WriteConfig, 0, "", "", 0, {}, {""}, CMD_WRITE_CONFIG},
      {"password, the two differ",
       &DeviceCommands::SetPassword,
       0,
       "abc",
       "abd",
       0,
       {kPasswordsDifferText},
       {""},
       kMarkerCommand},
      {"password, too long",
       &DeviceCommands::SetPassword,
       0,
       too_long,
       too_long,
       0,
       {kPasswordTooLongText},
       {""},
       kMarkerCommand},
      {"password", &DeviceCommands::SetPassword, 0, "abc", "abc", 0, {}, {""}, CMD_WRITE_PAGE},
      {"file, image refused", &DeviceCommands::WriteFile, 0, "", "", 0, {}, {""}, kMarkerCommand},
  };
  for (const auto& c : cases) {
    view_.messages.clear();
    view_.results.clear();
    view_.selected = c.selected;
    view_.texts[IDC_NEW_PASSWORD] = c.new_password;
    view_.texts[IDC_NEW_PASSWORD_AGAIN] = c.again;
    view_.collect_result = c.collect_result;
    // The return value is tied to the wire: true is expected exactly when the case expects a
    // datagram other than the marker.
    EXPECT_EQ(((*commands_).*c.command)(), c.sent != kMarkerCommand) << c.name;
    std::vector<std::string> expected_messages(c.messages.begin(), c.messages.end());
    EXPECT_EQ(view_.messages, expected_messages) << c.name;
    EXPECT_EQ(view_.results, c.results) << c.name;
    EXPECT_EQ(FirstCommandAfterMarker(), c.sent) << c.name;
  }
}

TEST_F(DeviceCommandsTest, ThePasswordBoxGivesTheKeyTextBeforeTheSend) {
  KeyText secret;
  secret.Update("secret");
  KeyText before;
  before.Update("before");
  // The key text is global to the process, so it gets a known value first and is emptied at the
  // end to keep it out of later tests.
  KeyText::Global().Update("before");
  // If both texts gave the same key, the last comparison would pass even when the command never
  // read the password box.
  ASSERT_NE(secret.ReadKey(), before.ReadKey());
  view_.selected = 0;
  view_.texts[IDC_PASSWORD] = "secret";
  commands_->RestartDevice();
  EXPECT_EQ(FirstCommandAfterMarker(), CMD_REBOOT);
  EXPECT_EQ(KeyText::Global().ReadKey(), secret.ReadKey());
  KeyText::Global().Update("");
}

}  // namespace
}  // namespace linkprobe::dialog
