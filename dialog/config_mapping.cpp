// Control texts to record bytes and back.
#include "dialog/config_mapping.h"

#include <cstring>
#include <limits>

#include "protocol/codepage.h"

namespace linkprobe::dialog {

namespace {

// Converts between the values held by the configuration controls and the bytes of a DeviceConfig
// record, in both directions, without keeping state. On the way out, port texts go through a
// saturating parse and are then cut to 16 bits. PortTextInRange runs the same parse, so a caller
// can test a text before it is collected. The way back yields normal forms, not the typed text: a
// port typed as "080" returns as "80".
bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Copies as many bytes as the array holds, so `to` needs room for four.
void CopyOctets(const Octets& from, uint8_t* to) {
  std::memcpy(to, from.data(), from.size());
}

Octets ReadOctets(const uint8_t* from) {
  Octets o{};
  std::memcpy(o.data(), from, o.size());
  return o;
}

}  // namespace

int32_t ParseDecimalInt(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && IsSpace(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  // Accumulate the magnitude with a cap just past the int32 range, so long texts cannot
  // overflow the accumulator.
  constexpr int64_t kCap = static_cast<int64_t>(std::numeric_limits<int32_t>::max()) + 2;
  int64_t magnitude = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    magnitude = magnitude * 10 + (text[i] - '0');
    // The cap, 2147483649, is one past the magnitude of the lowest int32, so -2147483648 survives
    // exactly while anything beyond it is still seen as out of range below.
    if (magnitude > kCap) magnitude = kCap;
  }
  const int64_t value = negative ? -magnitude : magnitude;
  if (value > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (value < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(value);
}

// Values outside the port range wrap instead of failing: "65616" gives 80 and "-1" gives 65535.
uint16_t PortFromText(std::string_view text) {
  return static_cast<uint16_t>(static_cast<uint32_t>(ParseDecimalInt(text)) & 0xFFFFu);
}

bool PortTextInRange(std::string_view text) {
  const int32_t value = ParseDecimalInt(text);
  return value >= 0 && value <= 0xFFFF;
}

DeviceConfig CollectConfigRecord(const ConfigFields& fields) {
  DeviceConfig record{};
  CopyOctets(fields.device_ip, record.device_ip);
  StoreLe16(record.service_port, PortFromText(fields.service_port));
  CopyOctets(fields.target_ip, record.target_ip);
  StoreLe16(record.target_port, PortFromText(fields.target_port));
  CopyOctets(fields.gateway, record.gateway);
  CopyOctets(fields.subnet_mask, record.subnet_mask);
  // Any negative selection is stored as 255, which ConfigFieldsFromRecord turns back into -1.
  record.work_mode = static_cast<uint8_t>(fields.work_mode < 0 ? 255 : fields.work_mode);
  StoreTextField(record.alias, sizeof record.alias, fields.alias);  // byte 20 stays NUL
  return record;
}

ConfigFields ConfigFieldsFromRecord(const DeviceConfig& record) {
  ConfigFields fields;
  fields.device_ip = ReadOctets(record.device_ip);
  fields.service_port = std::to_string(LoadLe16(record.service_port));
  fields.target_ip = ReadOctets(record.target_ip);
  fields.target_port = std::to_string(LoadLe16(record.target_port));
  fields.gateway = ReadOctets(record.gateway);
  fields.subnet_mask = ReadOctets(record.subnet_mask);
  fields.work_mode = record.work_mode <= WORK_MODE_HTTP_CLIENT ? record.work_mode : -1;
  fields.alias = std::string(TextField(record.alias, ALIAS_MAX_BYTES));
  return fields;
}

}  // namespace linkprobe::dialog
