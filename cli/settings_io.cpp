// Settings files in and out for `export`, `apply` and `plan-ips`.
#include <algorithm>
#include <iostream>

#include "cli/commands.h"
#include "cli/device_command.h"
#include "cli/device_record.h"
#include "cli/fleet_plan.h"
#include "cli/fleet_run.h"
#include "cli/input_file.h"
#include "cli/output_file.h"
#include "cli/report.h"
#include "cli/settings_io.h"
#include "cli/verified_write.h"
#include "net/device_table.h"
#include "protocol/address_text.h"
#include "protocol/requests.h"

namespace linkprobe::cli {

int ReadRecords(DeviceCommand& command, const std::vector<Selector>& selectors,
                const std::vector<std::optional<FoundDevice>>& found, ExportResult* out) {
  ExportResult& result = *out;
  result.table_full = command.table_full();
  std::vector<FoundDevice> devices;
  for (const auto& f : found) {
    if (f) devices.push_back(*f);
  }
  std::vector<RequestResult> reads;
  if (const int code = ReadEach(command, devices, &reads); code != kExitOk) return code;
  std::size_t next = 0;
  for (std::size_t i = 0; i < selectors.size(); ++i) {
    std::string problem;
    int failure = kExitOk;
    if (!found[i]) {
      failure = kExitNoAnswer;
      problem = "\"" + selectors[i].text + "\": no answer to the discovery within " +
                Seconds(command.options()) +
                MissingFromFullTable(command.table_full(), command.options().max_devices);
    } else {
      const RequestResult& r = reads[next++];
      if (r.outcome == Outcome::kDone) {
        result.records.push_back(RecordFromConfig(found[i]->entry.device_mac, *r.config));
        continue;
      }
      Failure f = FailureOf(r.outcome, FormatMac(found[i]->entry.device_mac) + ": ", "read",
                            command.options());
      failure = f.code;
      problem = std::move(f.message.text);
    }
    command.out().Note(problem);
    result.failures.push_back({{"device", selectors[i].text}, {"error", problem}});
    if (result.worst != kExitFailed) result.worst = failure;
  }
  return kExitOk;
}

int CheckOutput(const Reporter& out, const std::string& output) {
  std::string error;
  if (output.empty() || output == "-" || CheckOutputTarget(output, &error)) return kExitOk;
  return out.Fail(kExitUsage, error, json{{"written", false}, {"file", output}});
}

bool EndsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// A file is written through a temporary file and a rename, so it is never left half written.
int WriteSettings(const Reporter& out, const ExportResult& result, const std::string& output,
                  bool as_csv) {
  const bool to_stdout = output.empty() || output == "-";
  if (result.worst != kExitOk) {
    const std::string where = to_stdout ? std::string("stdout") : output;
    const Message message = std::to_string(result.failures.size()) +
                            " device(s) could not be read; nothing written to " + where;
    json extra{
        {"written", false}, {"records", result.records.size()}, {"failures", result.failures}};
    if (!to_stdout) extra["file"] = output;
    if (result.table_full) extra["table_full"] = true;
    return out.Fail(result.worst, message, extra);
  }
  const std::string document =
      as_csv ? SettingsToCsv(result.records) : DumpJson(SettingsToJson(result.records)) + "\n";
  if (to_stdout) {
    std::cout << document;
    return kExitOk;
  }
  std::string error, note;
  if (!ReplaceFileWhole(output, document, &error, &note)) return out.Fail(kExitUsage, error);
  if (!note.empty()) out.Note(note);
  out.Note(std::to_string(result.records.size()) + " record(s) written to " + output);
  if (out.as_json()) {
    json doc{{"ok", true},
             {"file", output},
             {"written", true},
             {"records", result.records.size()},
             {"failures", result.failures}};
    if (result.table_full) doc["table_full"] = true;
    out.Print(doc);
  }
  return kExitOk;
}

int LoadSettings(const Reporter& out, const std::string& path, bool csv,
                 std::vector<SettingsRecord>* records) {
  std::string text;
  std::string error;
  if (!ReadInputFile("", path, kSettingsFileLimit, &text, &error)) {
    return out.Fail(kExitUsage, error);
  }
  const bool as_csv = csv || EndsWith(path, ".csv");
  if (!(as_csv ? SettingsFromCsv(text, records, &error)
               : SettingsFromJson(text, records, &error))) {
    return out.Fail(kExitUsage, path + ": " + error);
  }
  for (const auto& r : *records) {
    if (!r.uri) continue;
    if (const BuiltRequest uri = WriteUriRequest(*r.uri, TextRule::kRefuse); !uri.ok()) {
      return out.Fail(kExitUsage, path + ": " + FormatMac(r.mac) + ": " +
                                      RequestErrorText(uri.error, "uri", URI_MAX_BYTES));
    }
  }
  return kExitOk;
}

}  // namespace linkprobe::cli
