// The conversions between the configuration controls and the DeviceConfig record, kept free
// of widgets so they can be checked on their own. Texts here are device-code-page bytes.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "protocol/packet.h"

namespace linkprobe::dialog {

using Octets = std::array<uint8_t, 4>;

// What the configuration controls hold at one moment.
struct ConfigFields {
  std::string alias;  // device-code-page bytes
  Octets device_ip{};
  std::string service_port;  // the box text as typed
  Octets subnet_mask{};
  Octets gateway{};
  int work_mode = -1;  // combo selection, -1 when nothing is selected
  Octets target_ip{};
  std::string target_port;
};

// Decimal text as the C runtime reads it: leading white space skipped, an optional sign, then
// digits up to the first non-digit; no digits give 0; values beyond the signed 32-bit range
// become the nearest end of that range.
int32_t ParseDecimalInt(std::string_view text);

// A port box text as it goes into the record: the parsed value's low 16 bits.
uint16_t PortFromText(std::string_view text);

// Whether a port box text reads (as ParseDecimalInt reads it) as a value in 0..65535, so that
// PortFromText keeps it unchanged. Texts without digits read as 0 and pass; "80abc" reads 80.
bool PortTextInRange(std::string_view text);

// Controls -> record. Byte 20 of the alias is always NUL; no selection gives work mode 255.
DeviceConfig CollectConfigRecord(const ConfigFields& fields);

// Record of a configuration reply -> controls. Byte 20 of the alias is taken as NUL, the ports
// become unsigned decimal texts, and a work mode above 3 gives -1 (no selection).
ConfigFields ConfigFieldsFromRecord(const DeviceConfig& record);

}  // namespace linkprobe::dialog
