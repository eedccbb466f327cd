// A settings file from anyone: the first byte picks the form (even: JSON, odd: CSV), the
// rest is the file. What parses must export and parse again to the same records, and the
// export of those must be the same text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "cli/device_record.h"
#include "fuzz/fuzz_check.h"

namespace {

using linkprobe::cli::SettingsRecord;

bool SameRecords(const std::vector<SettingsRecord>& a, const std::vector<SettingsRecord>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].mac != b[i].mac || a[i].changes.values != b[i].changes.values ||
        a[i].uri != b[i].uri) {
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
