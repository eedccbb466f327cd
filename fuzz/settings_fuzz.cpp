// A settings file from anyone: the first byte picks the form (even: JSON, odd: CSV), the
// rest is the file. What parses must export and parse again to the same records (the same
// devices, fields and effect on a configuration), and the export of those must be the same
// text: one export reaches the fixed point.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "cli/device_record.h"
#include "fuzz/fuzz_check.h"

namespace {

using linkprobe::cli::SettingsRecord;

// The same devices with the same changes. Values compare by what they set, not by their
// text: the JSON export writes a port as a number, so "080" comes back as "80".
bool SameRecords(const std::vector<SettingsRecord>& a, const std::vector<SettingsRecord>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].mac != b[i].mac || a[i].uri != b[i].uri) return false;
    for (std::size_t f = 0; f < linkprobe::cli::kFieldCount; ++f) {
      if (a[i].changes.values[f].has_value() != b[i].changes.values[f].has_value()) return false;
    }
    linkprobe::DeviceConfig config_a{};
    linkprobe::DeviceConfig config_b{};
    std::string error;
    if (!ApplyChanges(config_a, a[i].changes, &error) ||
        !ApplyChanges(config_b, b[i].changes, &error) ||
        std::memcmp(&config_a, &config_b, sizeof(config_a)) != 0) {
      return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using namespace linkprobe::cli;
  if (size == 0) return 0;
  const bool csv = (data[0] & 1) != 0;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

  std::vector<SettingsRecord> first;
  std::string error;
  const bool ok =
      csv ? SettingsFromCsv(text, &first, &error) : SettingsFromJson(text, &first, &error);
  if (!ok) {
    FUZZ_CHECK(!error.empty());  // a refusal always says why
    return 0;
  }
  const std::string exported = csv ? SettingsToCsv(first) : SettingsToJson(first).dump();
  std::vector<SettingsRecord> second;
  std::string error2;
  const bool ok2 = csv ? SettingsFromCsv(exported, &second, &error2)
                       : SettingsFromJson(exported, &second, &error2);
  if (!ok2)
    std::fprintf(stderr, "export does not parse: %s\n%s\n", error2.c_str(), exported.c_str());
  FUZZ_CHECK(ok2);
  FUZZ_CHECK(SameRecords(first, second));
  const std::string reexported = csv ? SettingsToCsv(second) : SettingsToJson(second).dump();
  FUZZ_CHECK(reexported == exported);
  return 0;
}
