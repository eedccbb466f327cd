// The requests the tool sends, one builder per command. Each builder enforces the command's
// limits in one place, so the dialog and the command line send the same bytes for the same
// input and refuse the same input. The device's MAC, unit id and check tag are filled in
// later, when the request is addressed and sealed.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "protocol/packet.h"

namespace linkprobe {

using RequestBytes = std::array<uint8_t, PACKET_SIZE>;

// Why a text cannot be sent.
enum class RequestError {
  kNone,
  kTooLong,           // more device-code-page bytes than the field holds
  kNotRepresentable,  // a character the device code page lacks (it would be sent as '?')
};

// What a builder does with text it cannot send as given. kRefuse reports the problem;
// kCut sends what fits (the dialog's rule for the URI box) and lets a character the code
// page lacks go out as '?'. A password is refused when it is too long under both rules.
enum class TextRule { kRefuse, kCut };

struct BuiltRequest {
  RequestBytes packet{};
  RequestError error = RequestError::kNone;
  bool ok() const { return error == RequestError::kNone; }
};

// The all-zero CMD_DISCOVER request (the product tag is written when it is sent).
RequestBytes DiscoverRequest();

// CMD_READ_CONFIG for PAGE_CONFIG.
RequestBytes ReadConfigRequest();

// CMD_WRITE_CONFIG with the 42-byte record. The bytes after the alias's first NUL go out as
// zeros, whatever the record held there.
RequestBytes WriteConfigRequest(const DeviceConfig& record);

// CMD_WRITE_PAGE for PAGE_URI: the URI's device bytes (at most 255), NUL to the end.
BuiltRequest WriteUriRequest(std::string_view utf8_uri, TextRule rule);

// CMD_WRITE_PAGE for PAGE_PASSWORD with device bytes already converted (the dialog compares
// its two boxes in device bytes first): at most 15 bytes, else kTooLong.
BuiltRequest SetPasswordRequestFromBytes(std::string_view device_bytes);

// The same from UTF-8 text. Under kRefuse a character the code page lacks is refused.
BuiltRequest SetPasswordRequest(std::string_view utf8_password, TextRule rule);

// CMD_REBOOT.
RequestBytes RestartRequest();

// CMD_WRITE_PAGE for one flash page of a file transfer: the page number as argument and the
// page's 256 bytes as payload.
RequestBytes WritePageRequest(uint16_t page, const uint8_t* page_bytes);

}  // namespace linkprobe
