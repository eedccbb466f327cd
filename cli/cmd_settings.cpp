// `export` and `apply`: configuration records of many devices saved to a settings file, and
// a settings file written back to the devices with the MACs it names.
#include <fstream>
#include <iostream>

#include "cli/commands.h"
#include "cli/device_command.h"
#include "cli/device_record.h"
#include "cli/input_file.h"
#include "cli/report.h"
#include "cli/verified_write.h"
#include "net/device_table.h"
#include "protocol/address_text.h"
#include "protocol/requests.h"

namespace linkprobe::cli {
namespace {

bool EndsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// What `export` read: the records, and one failure entry per device without one.
struct ExportResult {
  std::vector<SettingsRecord> records;
  json failures = json::array();
  int worst = kExitOk;
  bool table_full = false;
};

ExportResult ReadRecords(DeviceCommand& command, const std::vector<Selector>& selectors,
                         const std::vector<std::optional<FoundDevice>>& found) {
  ExportResult result;
  result.table_full = command.table_full();
  for (std::size_t i = 0; i < selectors.size(); ++i) {
    std::string problem;
    int failure = kExitOk;
    if (!found[i]) {
      failure = kExitNoAnswer;
      problem = "\"" + selectors[i].text + "\": no answer to the discovery within " +
                Seconds(command.options()) + MissingFromFullTable(command.table_full());
    } else {
      const RequestResult r = command.ReadConfig(*found[i]);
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
  return result;
}

// The settings document to stdout, or to `output` with a summary.
int WriteSettings(const Reporter& out, const ExportResult& result, const std::string& output,
                  bool as_csv) {
  const std::string document =
      as_csv ? SettingsToCsv(result.records) : DumpJson(SettingsToJson(result.records)) + "\n";
  if (output.empty() || output == "-") {
    std::cout << document;
    return result.worst;
  }
  std::ofstream file(output, std::ios::binary | std::ios::trunc);
  file << document;
  file.close();
  if (!file) return out.Fail(kExitUsage, "cannot write " + output);
  out.Note(std::to_string(result.records.size()) + " record(s) written to " + output);
  if (out.as_json()) {
    json doc{{"ok", result.worst == kExitOk},
             {"file", output},
             {"records", result.records.size()},
             {"failures", result.failures}};
    if (result.table_full) doc["table_full"] = true;
    out.Print(doc);
  }
  return result.worst;
}

// The records of the settings file at `path`, each URI checked before anything is sent.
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

// One record written to its device (`found` empty: the device did not answer).
WriteReport ApplyRecord(DeviceCommand& command, const SettingsRecord& rec,
                        const std::optional<FoundDevice>& found) {
  WriteReport report;
  if (!found) {
    report.code = kExitNoAnswer;
    report.result = "no answer";
    report.message = FormatMac(rec.mac) + ": no answer to the discovery within " +
                     Seconds(command.options()) + MissingFromFullTable(command.table_full());
    return report;
  }
  report = WriteVerified(command, *found, rec.changes);
  if (report.code != kExitOk || !rec.uri) return report;
  const BuiltRequest request = WriteUriRequest(*rec.uri, TextRule::kRefuse);
  const RequestResult r = command.session().Request(*found, request.packet.data(), false,
                                                    command.timeout(), kResendEvery);
  if (r.outcome != Outcome::kDone) {
    Failure f = FailureOf(r.outcome, "", "URI write", command.options());
    report.code = f.code;
    report.result = std::move(f.result);
    report.message = FormatMac(rec.mac) + ": configuration written, URI " + report.result;
  }
  return report;
}

}  // namespace

int RunExport(const GlobalOptions& options, const std::vector<std::string>& devices,
              const std::string& output, bool csv) {
  DeviceCommand command(options);
  const bool as_csv = csv || EndsWith(output, ".csv");
  int code = command.Open();
  if (code != kExitOk) return code;

  std::vector<Selector> selectors;
  for (const auto& t : devices) selectors.push_back(ParseSelector(t));
  std::vector<std::optional<FoundDevice>> found;
  if ((code = command.Resolve(selectors, &found)) != kExitOk) return code;
  const ExportResult result = ReadRecords(command, selectors, found);
  command.session().Close();
  return WriteSettings(command.out(), result, output, as_csv);
}

int RunApply(const GlobalOptions& options, const std::string& path, bool csv) {
  DeviceCommand command(options);
  const Reporter& out = command.out();
  std::vector<SettingsRecord> records;
  int code = LoadSettings(out, path, csv, &records);
  if (code != kExitOk) return code;
  if ((code = command.Open()) != kExitOk) return code;

  std::vector<Selector> selectors;
  for (const auto& r : records) selectors.push_back(MacSelector(r.mac));
  std::vector<std::optional<FoundDevice>> found;
  if ((code = command.Resolve(selectors, &found)) != kExitOk) return code;

  bool any_failed = false;
  bool any_silent = false;
  std::vector<std::vector<std::string>> rows = {{"MAC", "ALIAS", "RESULT"}};
  json results = json::array();
  for (std::size_t i = 0; i < records.size(); ++i) {
    const WriteReport report = ApplyRecord(command, records[i], found[i]);
    if (report.code != kExitOk) out.Note(report.message);
    any_failed = any_failed || report.code == kExitFailed || report.code == kExitUsage;
    any_silent = any_silent || report.code == kExitNoAnswer;
    const std::string alias = report.code == kExitOk
                                  ? FieldText(report.after, Field::kAlias)
                                  : (found[i] ? Alias(found[i]->entry) : std::string("-"));
    const std::string mac = FormatMac(records[i].mac);
    rows.push_back({mac, alias, report.result});
    json r{{"mac", mac}, {"result", report.result}};
    if (report.code != kExitOk) r["error"] = report.message.Joined();
    results.push_back(std::move(r));
  }
  command.session().Close();
  const int result = any_failed ? kExitFailed : any_silent ? kExitNoAnswer : kExitOk;
  if (out.as_json()) {
    json doc{{"ok", result == kExitOk}};
    if (result != kExitOk) doc["exit"] = result;
    if (command.table_full()) doc["table_full"] = true;
    doc["results"] = results;
    out.Print(doc);
  } else {
    PrintTable(rows);
  }
  return result;
}

}  // namespace linkprobe::cli
