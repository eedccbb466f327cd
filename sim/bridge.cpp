// The device side of the request set, on one bridge's flash.
#include "sim/bridge.h"

#include <algorithm>
#include <cstring>

#include "protocol/codepage.h"
#include "protocol/seal.h"

namespace linkprobe::sim {
namespace {

// Plays the device end of the protocol against one bridge's page map. HandleSealed checks a
// request's tag under the key derived from the password page, deciphers the payload, then
// dispatches on the command; success gives a sealed reply, refusal a clear one. Password,
// configuration and URI are decoded from their pages at each use, so a page write takes effect
// from the next request with no cached copy to refresh.
constexpr std::size_t kConfigSize = sizeof(DeviceConfig);

// What every page holds until it is written: zeros, as the flash of a new bridge.
constexpr std::array<uint8_t, PAGE_SIZE> kUnwrittenPage{};

// A text field as a whole page: the text, NUL padded.
std::array<uint8_t, PAGE_SIZE> TextPage(std::string_view text) {
  std::array<uint8_t, PAGE_SIZE> page{};
  StoreTextField(page.data(), page.size(), text);
  return page;
}

}  // namespace

std::string_view VerdictName(RequestVerdict verdict) {
  switch (verdict) {
    case RequestVerdict::kDone:
      return "done";
    case RequestVerdict::kRefusedUnopened:
      return "refused: does not open under the bridge password";
    case RequestVerdict::kRefusedUnknown:
      return "refused: unknown command";
    case RequestVerdict::kRefusedBadPage:
      return "refused: page out of range";
    case RequestVerdict::kRefusedBadPassword:
      return "refused: password longer than 15 bytes";
    case RequestVerdict::kRefusedAll:
      return "refused: refuse-all switch";
  }
  // Reached only by a value outside the enumerators; without a `default` label, compilers can warn
  // when a new verdict has no text.
  return "?";
}

void SetConfigAlias(DeviceConfig& config, std::string_view device_bytes) {
  StoreTextField(config.alias, sizeof(config.alias), device_bytes);  // at most 20 bytes
}

Bridge::Bridge(const BridgeSetup& setup)
    : mac_(setup.mac), unit_id_(setup.unit_id), info_words_(setup.info_words) {
  StorePage(PAGE_PASSWORD, TextPage(setup.password.substr(0, PASSWORD_MAX_BYTES)).data());
  // StorePage reads a full PAGE_SIZE bytes, so the record is first placed in a zeroed page.
  PageBytes config{};
  std::memcpy(config.data(), &setup.config, kConfigSize);
  StorePage(PAGE_CONFIG, config.data());
  StorePage(PAGE_URI, TextPage(setup.uri.substr(0, URI_MAX_BYTES)).data());
}

// The range test uses the uncut number: 65536 becomes key 0 in the lookup, and without the test it
// would return page 0. The pointer goes into the map, so it holds only until that page is erased.
const uint8_t* Bridge::Page(std::size_t page) const {
  const auto it = pages_.find(static_cast<uint16_t>(page));
  return it != pages_.end() && page < PAGE_COUNT ? it->second.data() : kUnwrittenPage.data();
}

// The caller must keep `page` below PAGE_COUNT: nothing here checks it, and CopyImage would write
// past the image for a larger key.
void Bridge::StorePage(std::size_t page, const uint8_t* bytes) {
  const auto key = static_cast<uint16_t>(page);
  if (std::all_of(bytes, bytes + PAGE_SIZE, [](uint8_t b) { return b == 0; })) {
    pages_.erase(key);
    return;
  }
  std::memcpy(pages_[key].data(), bytes, PAGE_SIZE);
}

void Bridge::CopyImage(uint8_t* image) const {
  // Cleared first, because the loop visits stored pages only and the gaps between them must read
  // as zeros.
  std::memset(image, 0, IMAGE_SIZE);
  for (const auto& [page, bytes] : pages_) {
    std::memcpy(image + std::size_t{page} * PAGE_SIZE, bytes.data(), PAGE_SIZE);
  }
}

bool Bridge::IsAddressed(const uint8_t* request) const {
  return PacketMac(request) == mac_ && PacketUnitId(request) == unit_id_;
}

Datagram Bridge::DiscoveryReply(const uint8_t* request) {
  Datagram reply{};
  uint8_t* p = reply.data();
  SetPacketMac(p, mac_);
  SetPacketCommand(p, REPLY_DISCOVER);
  SetPacketArgument(p, PacketArgument(request));
  SetPacketUnitId(p, unit_id_);
  // Zeroed, so any byte not filled below goes out as zero.
  DiscoveryInfo info{};
  const DeviceConfig config = Config();
  std::memcpy(info.info_words, info_words_.data(), sizeof(info.info_words));
  std::memcpy(info.device_ip, config.device_ip, sizeof(info.device_ip));
  StoreTextField(info.alias, sizeof(info.alias), TextField(config.alias, ALIAS_MAX_BYTES));
  std::memcpy(PacketPayload(p), &info, sizeof(info));
  ++counters_.discovery_answers;
  return reply;
}

PasswordKey Bridge::Key() const {
  return PasswordKeyFromText(Password());
}

Datagram Bridge::Refusal(const uint8_t* header) {
  // The request's header as received, with both flags on the command; nothing else is
  // meaningful in a refusal, so the payload stays zero.
  Datagram reply{};
  std::memcpy(reply.data(), header, HEADER_SIZE);
  reply[OFF_COMMAND] |= REPLY_FLAG | ERROR_FLAG;
  ++counters_.refusals;
  return reply;
}

Datagram Bridge::SealedReply(const uint8_t* header, const uint8_t* payload,
                             const PasswordKey& key) const {
  Datagram reply{};
  // The bytes ahead of the device MAC are not taken from the request; they stay zero until
  // sealing.
  std::memcpy(reply.data() + OFF_DEVICE_MAC, header + OFF_DEVICE_MAC, HEADER_SIZE - OFF_DEVICE_MAC);
  // Set before SealPacket, so that the header is final when the packet is sealed.
  reply[OFF_COMMAND] |= REPLY_FLAG;
  // Null means an acknowledgement without data: the payload stays zero but is sealed all the same.
  if (payload != nullptr) std::memcpy(PacketPayload(reply.data()), payload, PAYLOAD_SIZE);
  SealPacket(reply.data(), key);
  return reply;
}

RequestOutcome Bridge::HandleSealed(const uint8_t* request, const HandlingFaults& faults) {
  RequestOutcome out;
  Datagram opened;
  // Starts as the whole request to keep its header; the payload part is overwritten with plaintext
  // below, while `request` stays as received for refusals and the echo.
  std::memcpy(opened.data(), request, PACKET_SIZE);
  const PasswordKey key = Key();
  SealingSchedule schedule;
  // The tag is checked on the ciphertext before anything is deciphered. The call also fills
  // `schedule`, which deciphering and the quick echo below reuse.
  if (VerifyPacketTag(request, key, &schedule) != 0) {
    out.verdict = RequestVerdict::kRefusedUnopened;
    out.reply = Refusal(request);
    return out;
  }
  DecipherPayload(request, schedule, PacketPayload(opened.data()));
  ++counters_.requests_opened;
  // Tested after opening, so a request under a wrong password still counts as unopened even with
  // the switch on.
  if (faults.refuse_all) {
    out.verdict = RequestVerdict::kRefusedAll;
    out.reply = Refusal(request);
    return out;
  }
  const uint16_t command = PacketCommand(opened.data());
  const uint16_t argument = PacketArgument(opened.data());
  const uint8_t* payload = PacketPayload(opened.data());
  switch (command) {
    case CMD_WRITE_CONFIG: {
      // Starts from zeros, so this command also clears whatever a page write had left behind the
      // record.
      PageBytes page{};
      std::memcpy(page.data(), payload, kConfigSize);
      StorePage(PAGE_CONFIG, page.data());
      ++counters_.config_writes;
      out.reply = SealedReply(opened.data(), nullptr, key);
      return out;
    }
    case CMD_READ_CONFIG: {
      // Only the record is returned; page bytes behind it read as zeros here.
      uint8_t record[PAYLOAD_SIZE] = {};
      std::memcpy(record, Page(PAGE_CONFIG), kConfigSize);
      ++counters_.config_reads;
      out.reply = SealedReply(opened.data(), record, key);
      return out;
    }
    case CMD_REBOOT:
      ++counters_.reboots;
      // Nothing restarts here: pages and counters stay, and the caller acts on the flag after
      // sending.
      out.reboot = true;
      out.reply = SealedReply(opened.data(), nullptr, key);
      return out;
    case CMD_WRITE_PAGE: {
      if (argument >= PAGE_COUNT) {
        out.verdict = RequestVerdict::kRefusedBadPage;
        out.reply = Refusal(request);
        return out;
      }
      PasswordKey reply_key = key;
      if (argument == PAGE_PASSWORD) {
        const std::string_view text = TextField(payload, PAYLOAD_SIZE);
        // Checked before the store, so a refused password leaves the old one in force. Text of 15
        // bytes passes; 16 bytes without a NUL is refused.
        if (text.size() > PASSWORD_MAX_BYTES) {
          out.verdict = RequestVerdict::kRefusedBadPassword;
          out.reply = Refusal(request);
          return out;
        }
        // The new password is in force at once: its acknowledgement is sealed under it.
        reply_key = PasswordKeyFromText(text);
      }
      StorePage(argument, payload);
      ++counters_.page_writes;
      // The request's ciphertext can be reused only if key and plaintext are both unchanged; a new
      // password changes the first, a corrupted echo the second.
      if (argument != PAGE_PASSWORD && !faults.corrupt_echo) {
        // The echo under the same key carries the request's own ciphertext: only the tag
        // is new, so the acknowledgement costs one block instead of a whole sealing.
        std::memcpy(out.reply.data(), request, PACKET_SIZE);
        out.reply[OFF_COMMAND] |= REPLY_FLAG;
        TagPacket(out.reply.data(), schedule);
        return out;
      }
      uint8_t echo[PAYLOAD_SIZE];
      std::memcpy(echo, payload, PAYLOAD_SIZE);
      // Flash already holds the correct bytes; only the copy sent back differs.
      if (faults.corrupt_echo) echo[PAYLOAD_SIZE / 2] ^= 0x5A;
      out.reply = SealedReply(opened.data(), echo, reply_key);
      return out;
    }
    default:
      out.verdict = RequestVerdict::kRefusedUnknown;
      out.reply = Refusal(request);
      return out;
  }
}

std::optional<std::string> Bridge::WebPage() const {
  const uint8_t* dir = Page(PAGE_DIRECTORY);
  const uint16_t start = LoadLe16(dir);
  const uint16_t negation = LoadLe16(dir + 2);
  // The sum is cut to 16 bits because the operands are promoted to int: start 0x0028 with negation
  // 0xFFD8 gives 0x10000, which becomes 0.
  if (static_cast<uint16_t>(start + negation) != 0) return std::nullopt;
  // An erased directory (0 and 0) also sums to zero; the file never starts in the system
  // pages below the first file page.
  if (start < PAGE_FILE_START || start >= PAGE_COUNT) return std::nullopt;
  // Page by page up to the first NUL; an unwritten page holds one at its start.
  std::string page;
  // Without a NUL the text ends with the last flash page. A valid directory pointing at an
  // unwritten page gives an empty string, not an empty optional.
  for (std::size_t p = start; p < PAGE_COUNT; ++p) {
    const uint8_t* begin = Page(p);
    const uint8_t* end = std::find(begin, begin + PAGE_SIZE, uint8_t{0});
    page.append(reinterpret_cast<const char*>(begin), static_cast<std::size_t>(end - begin));
    // A page without a NUL is taken whole and the walk goes on; if the next page starts with one,
    // it adds nothing and ends the text.
    if (end != begin + PAGE_SIZE) break;
  }
  return page;
}

std::string Bridge::Password() const {
  // One byte more than the longest password, so the window takes in its closing NUL.
  return std::string(TextField(Page(PAGE_PASSWORD), PASSWORD_MAX_BYTES + 1));
}

DeviceConfig Bridge::Config() const {
  DeviceConfig config;
  std::memcpy(&config, Page(PAGE_CONFIG), kConfigSize);
  return config;
}

std::string Bridge::Uri() const {
  return std::string(TextField(Page(PAGE_URI), URI_MAX_BYTES));
}

BridgeState Bridge::State() const {
  BridgeState state;
  state.mac = mac_;
  state.unit_id = unit_id_;
  state.password = Password();
  state.config = Config();
  state.uri = Uri();
  // CopyImage writes IMAGE_SIZE bytes without checking, so the vector must have its full size
  // first.
  state.flash.resize(IMAGE_SIZE);
  CopyImage(state.flash.data());
  state.counters = counters_;
  return state;
}

}  // namespace linkprobe::sim
