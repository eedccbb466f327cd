// Settings files in and out for `export`, `apply` and `plan-ips`: loading with every record
// checked before anything is sent, and writing whole or not at all.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cli/device_command.h"
#include "cli/device_record.h"
#include "cli/report.h"

namespace linkprobe::cli {

bool EndsWith(const std::string& s, const std::string& tail);

// What was read for a settings file: the records, and one failure entry per device without
// one.
struct ExportResult {
  std::vector<SettingsRecord> records;
  json failures = json::array();
  int worst = kExitOk;
  bool table_full = false;
};

// Reads every found device under its own password; a selector without a device is a failure
// entry. Returns kExitOk, or the code of a password that could not be had (already reported).
int ReadRecords(DeviceCommand& command, const std::vector<Selector>& selectors,
                const std::vector<std::optional<FoundDevice>>& found, ExportResult* out);

// An output file that will be refused is refused before any device is asked (exit 2).
int CheckOutput(const Reporter& out, const std::string& output);

// The settings document to stdout, or to `output` with a summary; only when every device
// was read (result.worst is kExitOk), else nothing and the failure: a file that lacks some
// devices would pass for the whole site. Returns the exit code.
int WriteSettings(const Reporter& out, const ExportResult& result, const std::string& output,
                  bool as_csv);

// The records of the settings file at `path` (CSV with `csv` or a .csv name), each URI
// checked before anything is sent.
int LoadSettings(const Reporter& out, const std::string& path, bool csv,
                 std::vector<SettingsRecord>* records);

}  // namespace linkprobe::cli
