// Named fields of the configuration record, settings files and device selectors.
#include "cli/device_record.h"

#include <charconv>
#include <cstring>
#include <set>

#include "protocol/address_text.h"
#include "protocol/codepage.h"

namespace linkprobe::cli {
namespace {

constexpr std::array<const char*, kFieldCount> kNames = {
    "alias", "mode", "ip", "mask", "gateway", "port", "target_ip", "target_port"};
constexpr std::array<const char*, WORK_MODE_COUNT> kModeNames = {"tcp-server", "tcp-client",
                                                                 "http-server", "http-client"};

bool ParseUnsigned(std::string_view text, unsigned max, unsigned* value) {
  if (text.empty()) return false;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, *value);
  return ec == std::errc() && ptr == end && *value <= max;
}

// The JSON Pointer of the first key that an object of `text` holds twice ("/devices/0/port"),
// or nothing. The parser keeps only the last of such keys, so a file that holds one would
// mean something else than it seems to.
std::optional<std::string> DuplicateKey(std::string_view text) {
  struct Level {
    bool array = false;
    std::size_t index = 0;  // arrays: the element being parsed
    std::string key;        // objects: the key being parsed
    std::set<std::string> keys;
  };
  std::vector<Level> levels;
  std::optional<std::string> found;
  auto pointer = [&](const std::string& last) {
    std::string out;
    auto escaped = [](const std::string& token) {
      std::string t;
      for (char c : token)
        t += c == '~' ? std::string("~0") : c == '/' ? std::string("~1") : std::string(1, c);
      return t;
    };
    for (const Level& l : levels) {
      if (&l == &levels.back()) break;
      out += "/" + (l.array ? std::to_string(l.index) : escaped(l.key));
    }
    return out + "/" + escaped(last);
  };
  // A value of an array is done: the next one has the next index.
  auto value_done = [&] {
    if (!levels.empty() && levels.back().array) ++levels.back().index;
  };
  using Event = nlohmann::json::parse_event_t;
  const nlohmann::json::parser_callback_t callback = [&](int, Event event, nlohmann::json& parsed) {
    if (found) return false;
    switch (event) {
      case Event::object_start:
      case Event::array_start:
        levels.push_back({event == Event::array_start, 0, {}, {}});
        break;
      case Event::key:
        if (parsed.is_string()) {
          Level& l = levels.back();
          l.key = parsed.get<std::string>();
          if (!l.keys.insert(l.key).second) found = pointer(l.key);
        }
        break;
      case Event::object_end:
      case Event::array_end:
        levels.pop_back();
        value_done();
        break;
      case Event::value:
        value_done();
        break;
    }
    return true;
  };
  const nlohmann::json ignored = nlohmann::json::parse(text, callback, /*allow_exceptions=*/false);
  (void)ignored;
  return found;
}

std::string AliasBytes(const DeviceConfig& config) {
  return std::string(TextField(config.alias, ALIAS_MAX_BYTES));
}

}  // namespace

const char* FieldName(Field field) {
  return kNames[static_cast<std::size_t>(field)];
}

std::optional<Field> FieldFromName(std::string_view name) {
  for (Field f : kAllFields) {
    if (name == FieldName(f)) return f;
  }
  return std::nullopt;
}

std::optional<std::string> WorkModeName(uint8_t mode) {
  if (mode < kModeNames.size()) return std::string(kModeNames[mode]);
  return std::nullopt;
}

std::string FieldText(const DeviceConfig& config, Field field) {
  switch (field) {
    case Field::kAlias:
      return FromDeviceBytes(AliasBytes(config));
    case Field::kMode:
      return WorkModeName(config.work_mode).value_or(std::to_string(config.work_mode));
    case Field::kIp:
      return FormatIp(config.device_ip);
    case Field::kMask:
      return FormatIp(config.subnet_mask);
    case Field::kGateway:
      return FormatIp(config.gateway);
    case Field::kPort:
      return std::to_string(LoadLe16(config.service_port));
    case Field::kTargetIp:
      return FormatIp(config.target_ip);
    case Field::kTargetPort:
      return std::to_string(LoadLe16(config.target_port));
  }
  return {};
}

bool SetField(DeviceConfig& config, Field field, std::string_view text, std::string* error) {
  const std::string name = FieldName(field);
  auto fail = [&](const std::string& why) {
    if (error != nullptr) *error = name + ": " + why;
    return false;
  };
  switch (field) {
    case Field::kAlias: {
      std::string bytes;
      switch (EncodeDeviceText(text, ALIAS_MAX_BYTES, &bytes)) {
        case DeviceTextFit::kUnrepresentable:
          return fail("\"" + std::string(text) + "\" has characters the device code page (" +
                      DeviceCodePage() + ") cannot hold");
        case DeviceTextFit::kTooLong:
          return fail("at most " + std::to_string(ALIAS_MAX_BYTES) + " bytes in " +
                      DeviceCodePage() + ", \"" + std::string(text) + "\" has " +
                      std::to_string(bytes.size()));
        case DeviceTextFit::kFits:
          break;
      }
      StoreTextField(config.alias, sizeof config.alias, bytes);
      return true;
    }
    case Field::kMode: {
      for (std::size_t i = 0; i < kModeNames.size(); ++i) {
        if (text == kModeNames[i]) {
          config.work_mode = static_cast<uint8_t>(i);
          return true;
        }
      }
      // The number of one of the four modes is taken as well; any other value is none the
      // device runs.
      unsigned value = 0;
      if (ParseUnsigned(text, kModeNames.size() - 1, &value)) {
        config.work_mode = static_cast<uint8_t>(value);
        return true;
      }
      return fail("\"" + std::string(text) +
                  "\" is no work mode: tcp-server, tcp-client, http-server or http-client (0..3)");
    }
    case Field::kIp:
    case Field::kMask:
    case Field::kGateway:
    case Field::kTargetIp: {
      uint8_t* dest = field == Field::kIp        ? config.device_ip
                      : field == Field::kMask    ? config.subnet_mask
                      : field == Field::kGateway ? config.gateway
                                                 : config.target_ip;
      const std::optional<Ipv4Address> address = ParseIpv4(text);
      if (!address) return fail("\"" + std::string(text) + "\" is no IPv4 address");
      std::memcpy(dest, address->data(), address->size());
      return true;
    }
    case Field::kPort:
    case Field::kTargetPort: {
      unsigned value = 0;
      if (!ParseUnsigned(text, 65535, &value)) {
        return fail("\"" + std::string(text) + "\" is no port number (0..65535)");
      }
      StoreLe16(field == Field::kPort ? config.service_port : config.target_port,
                static_cast<uint16_t>(value));
      return true;
    }
  }
  return fail("unknown field");
}

bool ConfigChanges::empty() const {
  for (const auto& v : values) {
    if (v) return false;
  }
  return true;
}

bool ApplyChanges(DeviceConfig& config, const ConfigChanges& changes, std::string* error) {
  for (Field f : kAllFields) {
    if (changes[f] && !SetField(config, f, *changes[f], error)) return false;
  }
  return true;
}

std::vector<Field> DifferentFields(const DeviceConfig& a, const DeviceConfig& b) {
  std::vector<Field> out;
  for (Field f : kAllFields) {
    const bool same =
        f == Field::kAlias ? AliasBytes(a) == AliasBytes(b) : FieldText(a, f) == FieldText(b, f);
    if (!same) out.push_back(f);
  }
  return out;
}

DeviceConfig ConfigFromBytes(const uint8_t* payload) {
  DeviceConfig config{};
  std::memcpy(&config, payload, sizeof config);
  config.alias[ALIAS_MAX_BYTES] = 0;
  return config;
}

nlohmann::ordered_json ConfigToJson(const DeviceConfig& config) {
  nlohmann::ordered_json j;
  for (Field f : kAllFields) {
    if (f == Field::kPort || f == Field::kTargetPort) {
      j[FieldName(f)] = std::stoi(FieldText(config, f));
    } else {
      j[FieldName(f)] = FieldText(config, f);
    }
  }
  return j;
}

SettingsRecord RecordFromConfig(const MacAddress& mac, const DeviceConfig& config) {
  SettingsRecord r;
  r.mac = mac;
  for (Field f : kAllFields) r.changes[f] = FieldText(config, f);
  return r;
}

nlohmann::ordered_json SettingsToJson(const std::vector<SettingsRecord>& records) {
  nlohmann::ordered_json devices = nlohmann::ordered_json::array();
  for (const SettingsRecord& r : records) {
    nlohmann::ordered_json d;
    d["mac"] = FormatMac(r.mac);
    for (Field f : kAllFields) {
      if (!r.changes[f]) continue;
      if (f == Field::kPort || f == Field::kTargetPort) {
        unsigned value = 0;
        if (ParseUnsigned(*r.changes[f], 65535, &value)) {
          d[FieldName(f)] = value;
          continue;
        }
      }
      d[FieldName(f)] = *r.changes[f];
    }
    if (r.uri) d["uri"] = *r.uri;
    devices.push_back(std::move(d));
  }
  nlohmann::ordered_json j;
  j["devices"] = std::move(devices);
  return j;
}

bool SettingsFromJson(std::string_view text, std::vector<SettingsRecord>* records,
                      std::string* error) {
  const nlohmann::json doc = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded()) {
    *error = "not valid JSON";
    return false;
  }
  if (const auto key = DuplicateKey(text)) {
    *error = "the key " + *key + " appears twice in its object";
    return false;
  }
  const nlohmann::json* devices = &doc;
  if (doc.is_object()) {
    if (!doc.contains("devices")) {
      *error = "no \"devices\" array";
      return false;
    }
    devices = &doc["devices"];
  }
  if (!devices->is_array()) {
    *error = "\"devices\" is not an array";
    return false;
  }
  records->clear();
  std::size_t index = 0;
  for (const auto& d : *devices) {
    ++index;
    const std::string where = "device " + std::to_string(index) + ": ";
    if (!d.is_object()) {
      *error = where + "not an object";
      return false;
    }
    SettingsRecord r;
    bool has_mac = false;
    for (const auto& [key, value] : d.items()) {
      if (key == "mac") {
        const auto mac = value.is_string() ? ParseMac(value.get<std::string>()) : std::nullopt;
        if (!mac) {
          *error = where + "\"mac\" is not a MAC address";
          return false;
        }
        r.mac = *mac;
        has_mac = true;
      } else if (key == "uri") {
        if (!value.is_string()) {
          *error = where + "\"uri\" is not a string";
          return false;
        }
        r.uri = value.get<std::string>();
      } else if (auto f = FieldFromName(key)) {
        if (value.is_string()) {
          r.changes[*f] = value.get<std::string>();
        } else if (value.is_number_unsigned()) {
          r.changes[*f] = std::to_string(value.get<uint64_t>());
        } else {
          *error = where + "\"" + key + "\" is neither a text nor a number";
          return false;
        }
      } else {
        *error = where + "unknown field \"" + key + "\"";
        return false;
      }
    }
    if (!has_mac) {
      *error = where + "no \"mac\"";
      return false;
    }
    DeviceConfig probe{};
    std::string why;
    if (!ApplyChanges(probe, r.changes, &why)) {
      *error = where + why;
      return false;
    }
    records->push_back(std::move(r));
  }
  return true;
}

std::string CsvField(std::string_view value) {
  // A spreadsheet takes a cell that begins with one of these for a formula; a leading "'"
  // makes it text. A cell that begins with "'" gets a second one, so that reading drops
  // exactly one (see CsvCellText).
  std::string cell;
  if (!value.empty() &&
      std::string_view("=+-@\t\r'").find(value.front()) != std::string_view::npos) {
    cell = "'";
  }
  cell.append(value);
  bool quote = false;
  for (const char c : cell) {
    const auto byte = static_cast<unsigned char>(c);
    quote = quote || c == ',' || c == '"' || byte < 0x20 || byte == 0x7F;
  }
  if (!quote) return cell;
  std::string out = "\"";
  for (char c : cell) {
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

std::string CsvCellText(std::string_view cell) {
  if (!cell.empty() && cell.front() == '\'') cell.remove_prefix(1);
  return std::string(cell);
}

bool ParseCsv(std::string_view text, std::vector<std::vector<std::string>>* rows,
              std::string* error) {
  rows->clear();
  std::vector<std::string> row;
  std::string field;
  bool quoted = false;
  bool field_started = false;
  std::size_t i = 0;
  auto end_row = [&] {
    row.push_back(std::move(field));
    field.clear();
    field_started = false;
    if (!(row.size() == 1 && row[0].empty())) rows->push_back(std::move(row));  // blank line
    row.clear();
  };
  while (i < text.size()) {
    const char c = text[i];
    if (quoted) {
      if (c == '"') {
        if (i + 1 < text.size() && text[i + 1] == '"') {
          field.push_back('"');
          i += 2;
          continue;
        }
        quoted = false;
      } else {
        field.push_back(c);
      }
      ++i;
      continue;
    }
    if (c == '"' && !field_started) {
      quoted = true;
      field_started = true;
    } else if (c == ',') {
      row.push_back(std::move(field));
      field.clear();
      field_started = false;
    } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      // CRLF ends the row at the LF.
    } else if (c == '\n') {
      end_row();
    } else {
      field.push_back(c);
      field_started = true;
    }
    ++i;
  }
  if (quoted) {
    *error = "a quoted CSV field is not closed";
    return false;
  }
  if (field_started || !row.empty()) end_row();
  return true;
}

std::string SettingsToCsv(const std::vector<SettingsRecord>& records) {
  std::string out = "mac";
  for (Field f : kAllFields) out += std::string(",") + FieldName(f);
  out += ",uri\n";
  for (const SettingsRecord& r : records) {
    out += FormatMac(r.mac);
    for (Field f : kAllFields) out += "," + CsvField(r.changes[f].value_or(""));
    out += "," + CsvField(r.uri.value_or("")) + "\n";
  }
  return out;
}

bool SettingsFromCsv(std::string_view text, std::vector<SettingsRecord>* records,
                     std::string* error) {
  std::vector<std::vector<std::string>> rows;
  if (!ParseCsv(text, &rows, error)) return false;
  if (rows.empty()) {
    *error = "empty CSV file";
    return false;
  }
  // Columns by header name; empty cells leave a field as it is on the device.
  const auto& header = rows[0];
  int mac_column = -1;
  int uri_column = -1;
  std::vector<std::pair<int, Field>> columns;
  for (std::size_t c = 0; c < header.size(); ++c) {
    if (header[c] == "mac") {
      mac_column = static_cast<int>(c);
    } else if (header[c] == "uri") {
      uri_column = static_cast<int>(c);
    } else if (auto f = FieldFromName(header[c])) {
      columns.emplace_back(static_cast<int>(c), *f);
    } else {
      *error = "unknown CSV column \"" + header[c] + "\"";
      return false;
    }
  }
  if (mac_column < 0) {
    *error = "no \"mac\" column";
    return false;
  }
  records->clear();
  for (std::size_t r = 1; r < rows.size(); ++r) {
    const auto& row = rows[r];
    const std::string where = "row " + std::to_string(r + 1) + ": ";
    auto cell = [&](int c) -> std::string {
      return static_cast<std::size_t>(c) < row.size()
                 ? CsvCellText(row[static_cast<std::size_t>(c)])
                 : "";
    };
    SettingsRecord rec;
    const auto mac = ParseMac(cell(mac_column));
    if (!mac) {
      *error = where + "\"" + cell(mac_column) + "\" is not a MAC address";
      return false;
    }
    rec.mac = *mac;
    for (const auto& [c, f] : columns) {
      std::string value = cell(c);
      if (!value.empty()) rec.changes[f] = std::move(value);
    }
    if (uri_column >= 0 && !cell(uri_column).empty()) rec.uri = cell(uri_column);
    DeviceConfig probe{};
    std::string why;
    if (!ApplyChanges(probe, rec.changes, &why)) {
      *error = where + why;
      return false;
    }
    records->push_back(std::move(rec));
  }
  return true;
}

}  // namespace linkprobe::cli
