// The configuration record as people and scripts see it: named fields with text values, the
// settings files (JSON and CSV) and the device selector given on the command line.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "protocol/packet.h"

namespace linkprobe::cli {

enum class Field { kAlias, kMode, kIp, kMask, kGateway, kPort, kTargetIp, kTargetPort };
inline constexpr std::size_t kFieldCount = 8;
inline constexpr std::array<Field, kFieldCount> kAllFields = {
    Field::kAlias,   Field::kMode, Field::kIp,       Field::kMask,
    Field::kGateway, Field::kPort, Field::kTargetIp, Field::kTargetPort};

// The name used in JSON, CSV and printed records ("alias", "mode", "ip", "mask", "gateway",
// "port", "target_ip", "target_port").
const char* FieldName(Field field);
std::optional<Field> FieldFromName(std::string_view name);

// "tcp-server", "tcp-client", "http-server", "http-client"; nullopt for another value.
std::optional<std::string> WorkModeName(uint8_t mode);

// The field's text: the alias decoded from the device code page, dotted addresses, decimal
// ports, the work mode's name (or its number when it has none).
std::string FieldText(const DeviceConfig& config, Field field);

// Sets one field from its text. Refuses (false, with a reason) instead of cutting or
// wrapping: an alias over 20 device bytes, a port outside 0..65535, a malformed address or
// a work mode other than the four (by name or by its number 0..3).
[[nodiscard]] bool SetField(DeviceConfig& config, Field field, std::string_view text,
                            std::string* error);

// A set of field values to write; absent fields keep the device's values.
struct ConfigChanges {
  std::array<std::optional<std::string>, kFieldCount> values;
  bool empty() const;
  std::optional<std::string>& operator[](Field field) {
    return values[static_cast<std::size_t>(field)];
  }
  const std::optional<std::string>& operator[](Field field) const {
    return values[static_cast<std::size_t>(field)];
  }
};

// Applies every given field; stops at the first invalid one.
[[nodiscard]] bool ApplyChanges(DeviceConfig& config, const ConfigChanges& changes,
                                std::string* error);

// Fields whose values differ (the alias compared as device bytes up to its NUL).
std::vector<Field> DifferentFields(const DeviceConfig& a, const DeviceConfig& b);

DeviceConfig ConfigFromBytes(const uint8_t* payload);  // the 42 record bytes

nlohmann::ordered_json ConfigToJson(const DeviceConfig& config);

// One device's entry of a settings file.
struct SettingsRecord {
  MacAddress mac{};
  ConfigChanges changes;
  std::optional<std::string> uri;  // UTF-8
};

// Settings files. Parsing reports the first problem with its record number.
nlohmann::ordered_json SettingsToJson(const std::vector<SettingsRecord>& records);
std::string SettingsToCsv(const std::vector<SettingsRecord>& records);
[[nodiscard]] bool SettingsFromJson(std::string_view text, std::vector<SettingsRecord>* records,
                                    std::string* error);
[[nodiscard]] bool SettingsFromCsv(std::string_view text, std::vector<SettingsRecord>* records,
                                   std::string* error);

// A full record for export: every field of `config`.
SettingsRecord RecordFromConfig(const MacAddress& mac, const DeviceConfig& config);

// CSV helpers (RFC 4180 quoting). A value that begins with "=", "+", "-", "@", a tab or a CR
// (which a spreadsheet would run as a formula), or with "'", is written with a leading "'";
// a value with a comma, a quote or any control character is quoted.
std::string CsvField(std::string_view value);
// The value of a cell as CsvField wrote it: one leading "'" dropped.
std::string CsvCellText(std::string_view cell);
[[nodiscard]] bool ParseCsv(std::string_view text, std::vector<std::vector<std::string>>* rows,
                            std::string* error);

}  // namespace linkprobe::cli
