// The alias check, on the device code page's own conversion.
#include "dialog/alias_check.h"

#include "protocol/codepage.h"
#include "protocol/packet.h"

namespace linkprobe::dialog {

const char* AliasRefusal(std::string_view utf8_alias, std::string* device_bytes) {
  switch (EncodeDeviceText(utf8_alias, ALIAS_MAX_BYTES, device_bytes)) {
    case DeviceTextFit::kFits:
      return nullptr;
    case DeviceTextFit::kTooLong:
      return kAliasTooLongText;
    case DeviceTextFit::kUnrepresentable:
      return kAliasUnrepresentableText;
  }
  return kAliasUnrepresentableText;
}

}  // namespace linkprobe::dialog
