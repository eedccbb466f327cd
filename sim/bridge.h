// One simulated bridge: its identity, its flash pages and the device side of every request.
// Configuration (page 17), password (page 16) and URI (page 18) live in flash like the rest,
// so a page write and a dedicated command see the same bytes.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/key_text.h"
#include "protocol/packet.h"

namespace linkprobe::sim {

using Datagram = std::array<uint8_t, PACKET_SIZE>;

// What a bridge is made of when the simulator starts. Texts are device bytes (code page).
struct BridgeSetup {
  MacAddress mac{};
  UnitId unit_id{};
  std::string password;  // at most PASSWORD_MAX_BYTES
  DeviceConfig config{};
  std::string uri;  // at most URI_MAX_BYTES
  std::array<uint8_t, 12> info_words{};
};

struct BridgeCounters {
  uint64_t discovery_answers = 0;
  uint64_t requests_opened = 0;  // sealed requests that opened under the bridge's password
  uint64_t refusals = 0;
  uint64_t config_writes = 0;
  uint64_t config_reads = 0;
  uint64_t page_writes = 0;
  uint64_t reboots = 0;
};

// A copy of one bridge's state, for assertions and tools.
struct BridgeState {
  MacAddress mac{};
  UnitId unit_id{};
  std::string password;
  DeviceConfig config{};
  std::string uri;
  std::vector<uint8_t> flash;  // IMAGE_SIZE bytes, page n at n * PAGE_SIZE
  BridgeCounters counters;
};

// How the bridge dealt with a sealed request; the reply is always produced (refusals too).
enum class RequestVerdict {
  kDone,
  kRefusedUnopened,     // did not open under the bridge's password
  kRefusedUnknown,      // unknown command
  kRefusedBadPage,      // page number past the flash
  kRefusedBadPassword,  // password page without a NUL in its first 16 bytes
  kRefusedAll,          // fault switch: refuse everything
};

std::string_view VerdictName(RequestVerdict verdict);

struct RequestOutcome {
  Datagram reply{};
  RequestVerdict verdict = RequestVerdict::kDone;
  bool reboot = false;  // the bridge restarts after sending the reply
};

// Request handling options that come from fault switches.
struct HandlingFaults {
  bool refuse_all = false;
  bool corrupt_echo = false;  // flip one byte of the payload echoed in 0x85
};

class Bridge {
 public:
  explicit Bridge(const BridgeSetup& setup);

  const MacAddress& mac() const { return mac_; }
  const UnitId& unit_id() const { return unit_id_; }

  // True when the request's device_mac and unit_id are this bridge's.
  bool IsAddressed(const uint8_t* request) const;

  // The clear 0x84 answer to a discovery request.
  Datagram DiscoveryReply(const uint8_t* request);

  // Opens, performs and answers one sealed request addressed to this bridge.
  RequestOutcome HandleSealed(const uint8_t* request, const HandlingFaults& faults);

  // The web page behind the directory page: from the start page to the first NUL.
  // Empty optional when page 31 does not hold a valid start page and its negation.
  std::optional<std::string> WebPage() const;

  std::string Password() const;
  DeviceConfig Config() const;
  std::string Uri() const;
  BridgeState State() const;
  // The PAGE_SIZE bytes of one page; a page never written reads as zeros.
  const uint8_t* Page(std::size_t page) const;
  // The whole flash, IMAGE_SIZE bytes, into `image`.
  void CopyImage(uint8_t* image) const;
  // Pages that hold bytes of their own (written with anything but zeros).
  std::size_t stored_pages() const { return pages_.size(); }

 private:
  using PageBytes = std::array<uint8_t, PAGE_SIZE>;
  // Replaces a page's bytes; a page of zeros is not kept, as it reads the same unwritten.
  void StorePage(std::size_t page, const uint8_t* bytes);
  PasswordKey Key() const;
  Datagram Refusal(const uint8_t* header);
  Datagram SealedReply(const uint8_t* header, const uint8_t* payload, const PasswordKey& key) const;

  MacAddress mac_;
  UnitId unit_id_;
  std::array<uint8_t, 12> info_words_;
  // Only the pages that hold something: a fleet of thousands costs what was written to it,
  // not thousands of whole flash images.
  std::map<uint16_t, PageBytes> pages_;
  BridgeCounters counters_;
};

// Text field helpers shared by the options and the tests.
void SetConfigAlias(DeviceConfig& config, std::string_view device_bytes);

}  // namespace linkprobe::sim
