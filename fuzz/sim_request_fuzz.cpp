// The simulated bridge's request handling, one short sequence of requests per input. Each
// record is two control bytes and a request of up to 288 bytes (zero-padded). The target
// addresses the request to the bridge and seals it under the bridge's current password, so
// every command is reached past the tag; control bits choose the exceptions.
//   control[0] bit 0: keep the record's own MAC and unit id (usually nobody's)
//              bit 1: seal under a wrong password instead
//              bit 2: corrupt-echo fault; bit 3: refuse-all fault
//              bit 4: command := control[1] & 7 (the defined commands and a few more)
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "protocol/default_config.h"
#include "protocol/seal.h"
#include "sim/bridge.h"

namespace {

using namespace linkprobe;

constexpr std::size_t kRecord = 2 + PACKET_SIZE;
constexpr std::size_t kMaxRecords = 8;

// The flash is as it was before, except perhaps for `page` (-1: no exception). Two compares
// of whole ranges, since the fuzzer hooks every memcmp call.
bool SameExcept(const std::vector<uint8_t>& before, const sim::Bridge& bridge, long page) {
  static std::vector<uint8_t> after(IMAGE_SIZE);
  bridge.CopyImage(after.data());
  const std::size_t skip = page < 0 ? PAGE_COUNT : static_cast<std::size_t>(page);
  const std::size_t head = skip * PAGE_SIZE;
  const std::size_t tail = std::min(IMAGE_SIZE, head + PAGE_SIZE);
  return std::memcmp(before.data(), after.data(), head) == 0 &&
         std::memcmp(before.data() + tail, after.data() + tail, IMAGE_SIZE - tail) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  // A fresh bridge for every input, copied over the same storage.
  static const sim::Bridge kFresh = [] {
    sim::BridgeSetup setup;
    setup.mac = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
    setup.unit_id = {0x4C, 0x50, 0x00, 0x00, 0x00, 0x01};
    setup.password = "fuzzpass";
    setup.config = DefaultDeviceConfig();
    return sim::Bridge(setup);
  }();
  static sim::Bridge bridge = kFresh;
  bridge = kFresh;
  static std::vector<uint8_t> before(IMAGE_SIZE);

  for (std::size_t r = 0; r < kMaxRecords && r * kRecord < size; ++r) {
    const uint8_t* rec = data + r * kRecord;
    const std::size_t avail = std::min(kRecord, size - r * kRecord);
    const uint8_t c0 = rec[0];
    const uint8_t c1 = avail > 1 ? rec[1] : 0;
    sim::Datagram plain{};
    if (avail > 2) std::memcpy(plain.data(), rec + 2, avail - 2);
    if ((c0 & 0x01) == 0) {
      SetPacketMac(plain.data(), bridge.mac());
      SetPacketUnitId(plain.data(), bridge.unit_id());
    }
    if ((c0 & 0x10) != 0) SetPacketCommand(plain.data(), c1 & 7);
    const uint16_t command = PacketCommand(plain.data());
    const uint16_t argument = PacketArgument(plain.data());

    if (command == CMD_DISCOVER) {
      const sim::Datagram reply = bridge.DiscoveryReply(plain.data());
      FUZZ_CHECK(PacketCommand(reply.data()) == REPLY_DISCOVER);
      FUZZ_CHECK(PacketMac(reply.data()) == bridge.mac());
      FUZZ_CHECK(PacketUnitId(reply.data()) == bridge.unit_id());
      continue;
    }
    if (!bridge.IsAddressed(plain.data())) continue;  // the simulator passes these by

    const bool wrong_key = (c0 & 0x02) != 0;
    const std::string password = bridge.Password();
    sim::Datagram sealed = plain;
    SealPacket(sealed.data(), PasswordKeyFromText(wrong_key ? password + "x" : password));
    bridge.CopyImage(before.data());
    const sim::HandlingFaults faults{(c0 & 0x08) != 0, (c0 & 0x04) != 0};
    const sim::RequestOutcome out = bridge.HandleSealed(sealed.data(), faults);

    FUZZ_CHECK(bridge.Password().size() <= PASSWORD_MAX_BYTES);
    FUZZ_CHECK(IsReply(out.reply.data()));
    FUZZ_CHECK(PacketMac(out.reply.data()) == bridge.mac());
    FUZZ_CHECK(PacketUnitId(out.reply.data()) == bridge.unit_id());
    if (wrong_key) FUZZ_CHECK(out.verdict == sim::RequestVerdict::kRefusedUnopened);
    if (faults.refuse_all && !wrong_key)
      FUZZ_CHECK(out.verdict == sim::RequestVerdict::kRefusedAll);
    if (out.verdict != sim::RequestVerdict::kDone) {
      FUZZ_CHECK(IsRefusal(out.reply.data()));
      FUZZ_CHECK(!out.reboot);
      FUZZ_CHECK(SameExcept(before, bridge, -1));
      FUZZ_CHECK(bridge.Password() == password);
      continue;
    }

    // Done: a reply to this command that opens under the password now in force.
    FUZZ_CHECK(!IsRefusal(out.reply.data()));
    FUZZ_CHECK(PacketCommand(out.reply.data()) == (command | REPLY_FLAG));
    sim::Datagram opened = out.reply;
    FUZZ_CHECK(OpenPacket(opened.data(), PasswordKeyFromText(bridge.Password())) == 0);
    const uint8_t* payload = PacketPayload(plain.data());
    switch (command) {
      case CMD_WRITE_PAGE: {
        FUZZ_CHECK(argument < PAGE_COUNT);
        FUZZ_CHECK(std::memcmp(bridge.Page(argument), payload, PAGE_SIZE) == 0);
        FUZZ_CHECK(SameExcept(before, bridge, argument));
        const bool echo_same = std::memcmp(PacketPayload(opened.data()), payload, PAGE_SIZE) == 0;
        FUZZ_CHECK(echo_same != faults.corrupt_echo);
        if (argument != PAGE_PASSWORD) FUZZ_CHECK(bridge.Password() == password);
        break;
      }
      case CMD_WRITE_CONFIG:
        FUZZ_CHECK(std::memcmp(bridge.Page(PAGE_CONFIG), payload, sizeof(DeviceConfig)) == 0);
        FUZZ_CHECK(SameExcept(before, bridge, PAGE_CONFIG));
        break;
      case CMD_READ_CONFIG:
        FUZZ_CHECK(std::memcmp(PacketPayload(opened.data()), bridge.Page(PAGE_CONFIG),
                               sizeof(DeviceConfig)) == 0);
        FUZZ_CHECK(SameExcept(before, bridge, -1));
        break;
      case CMD_REBOOT:
        FUZZ_CHECK(out.reboot);
        FUZZ_CHECK(SameExcept(before, bridge, -1));
        break;
      default:
        FUZZ_CHECK(!"a command outside the known ones was done");
    }
  }
  return 0;
}
