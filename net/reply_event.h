// What a reply means, as the front ends receive it: the device, the command, an outcome and
// the record where there is one. The words for an outcome belong to each front end.
#pragma once

#include <cstdint>
#include <optional>

#include "net/source_address.h"
#include "protocol/packet.h"

namespace linkprobe::net {

enum class ReplyOutcome {
  kDone,             // a verified answer from the current target
  kRefused,          // the device refused the request (command + 0xC0): wrong password?
  kUnverified,       // a sealed answer failed its check
  kPasswordChanged,  // the acknowledgement of a password write, sealed under the new password
};

struct ReplyEvent {
  ReplyOutcome outcome = ReplyOutcome::kDone;
  // The reply's command and argument as received (0x81, 0xC2, 0x85 ...).
  uint16_t command = 0;
  uint16_t argument = 0;
  // The replying device. For an answer that failed its check this is what its header names,
  // which nothing vouches for; absent when only the command and argument are known.
  std::optional<MacAddress> mac;
  std::optional<UnitId> unit_id;
  // The address the reply came from (not known for an event made from wParam and lParam
  // alone). An unsealed refusal or a failed check proves nothing, so a front end may weigh
  // them by whether they come from where the device answers discovery.
  SourceAddress source{};
  // The record of a verified configuration reply (0x82).
  std::optional<DeviceConfig> config;
  // The datagram's place in the order of arrival (Endpoint's OFF_REPLY_ARRIVAL); 0 when
  // unknown, for an event made from wParam and lParam alone.
  uint64_t arrival = 0;
  // The whole reply, deciphered, while the event is being handled; null when unverified.
  const uint8_t* reply = nullptr;
};

// The outcome of WM_REPLY_UNVERIFIED (wParam the command, lParam the argument): only the
// acknowledgement of a password write fails its check by design, because the device seals
// it under the new password, which the key text does not hold yet.
ReplyOutcome UnverifiedOutcome(uint64_t wparam, int64_t lparam);

// What the reply dispatch asks of its front end.
class ReplyHandler {
 public:
  virtual ~ReplyHandler() = default;
  virtual void OnReplyEvent(const ReplyEvent& event) = 0;
};

}  // namespace linkprobe::net
