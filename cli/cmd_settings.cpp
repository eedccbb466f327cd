// `export` and `plan-ips`: configuration records of many devices saved to a settings file,
// as they are or with consecutive addresses; and the settings files' reading and writing.
#include <algorithm>
#include <iostream>

#include "cli/commands.h"
#include "cli/device_command.h"
#include "cli/device_record.h"
#include "cli/fleet_plan.h"
#include "cli/input_file.h"
#include "cli/output_file.h"
#include "cli/report.h"
#include "cli/settings_io.h"
#include "cli/verified_write.h"
#include "net/device_table.h"
#include "protocol/address_text.h"
#include "protocol/requests.h"

namespace linkprobe::cli {
namespace {

// Reads every found device under its own password. Returns kExitOk, or the code of a
// password that could not be had (already reported).
int ReadRecords(DeviceCommand& command, const std::vector<Selector>& selectors,
                const std::vector<std::optional<FoundDevice>>& found, ExportResult* out) {
  ExportResult& result = *out;
  // Carried in the result so that WriteSettings can put it in the JSON output on success and on
  // failure alike.
  result.table_full = command.table_full();
  // `selectors` and `found` run in parallel: found[i] is the answer to selectors[i], and an empty
  // one means that device did not answer. Both callers must keep the two the same length and in
  // the same order.
  for (std::size_t i = 0; i < selectors.size(); ++i) {
    std::string problem;
    int failure = kExitOk;
    if (!found[i]) {
      failure = kExitNoAnswer;
      problem = "\"" + selectors[i].text + "\": no answer to the discovery within " +
                Seconds(command.options()) + MissingFromFullTable(command.table_full());
    } else {
      // A password that cannot be had ends the whole run, because the caller returns this code
      // before anything is written. A device that is silent or fails its read is only recorded,
      // and the loop goes on, so one run names every such device.
      if (const int code = command.UseKeyFor(found[i]->entry.device_mac); code != kExitOk) {
        return code;
      }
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
    // kExitFailed sticks once set; any other code is replaced by that of the next failing device.
    // A failed read followed by a silent device therefore still ends in kExitFailed.
    if (result.worst != kExitFailed) result.worst = failure;
  }
  return kExitOk;
}

// An output file that will be refused is refused before any device is asked (exit 2).
int CheckOutput(const Reporter& out, const std::string& output) {
  std::string error;
  // An empty name and "-" both mean stdout, which has no target to check. WriteSettings makes the
  // same test, so the two must agree.
  if (output.empty() || output == "-" || CheckOutputTarget(output, &error)) return kExitOk;
  return out.Fail(kExitUsage, error, json{{"written", false}, {"file", output}});
}

}  // namespace

// The size test has to come first: with a tail longer than `s` the unsigned subtraction would wrap
// and compare() would throw. For "a.csv" and ".csv" the comparison starts at 5 - 4 = 1. Case
// counts, so "A.CSV" does not match ".csv".
bool EndsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Written only when every device was read: a file that lacks some devices would pass for the
// whole site. A file is written through a temporary file and a rename, so it is never left
// half written either.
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
  // Returns before the notes and the JSON report below, so that stdout carries the settings
  // document and nothing after it.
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

// Reads the file whole, up to kSettingsFileLimit, parses it as CSV or JSON, then checks the URIs.
// `records` may already be filled when the URI check fails, so a caller must go by the returned
// code and not by the contents.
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
    // The request is built only to learn whether the URI would be accepted, and is then dropped.
    // This way a bad URI is reported with its file and MAC while the file is being loaded.
    if (const BuiltRequest uri = WriteUriRequest(*r.uri, TextRule::kRefuse); !uri.ok()) {
      return out.Fail(kExitUsage, path + ": " + FormatMac(r.mac) + ": " +
                                      RequestErrorText(uri.error, "uri", URI_MAX_BYTES));
    }
  }
  return kExitOk;
}

int RunExport(const GlobalOptions& options, const std::vector<std::string>& devices,
              const std::string& output, bool csv) {
  DeviceCommand command(options);
  const bool as_csv = csv || EndsWith(output, ".csv");
  if (const int refused = CheckOutput(command.out(), output); refused != kExitOk) return refused;
  int code = command.Open();
  if (code != kExitOk) return code;

  std::vector<Selector> selectors;
  for (const auto& t : devices) selectors.push_back(ParseSelector(t));
  std::vector<std::optional<FoundDevice>> found;
  if ((code = command.Resolve(selectors, &found)) != kExitOk) return code;
  ExportResult result;
  if ((code = ReadRecords(command, selectors, found, &result)) != kExitOk) return code;
  // The records are held in `result` by now, so the devices are no longer needed while the file is
  // written.
  command.session().Close();
  return WriteSettings(command.out(), result, output, as_csv);
}

int RunPlanIps(const GlobalOptions& options, const std::string& range_text,
               const std::vector<std::string>& devices, const std::string& output, bool csv) {
  DeviceCommand command(options);
  const Reporter& out = command.out();
  const bool as_csv = csv || EndsWith(output, ".csv");
  const std::optional<IpRange> range = ParseIpRange(range_text);
  if (!range) {
    return out.Fail(kExitUsage, "plan-ips: \"" + range_text +
                                    "\" is no range FIRST-LAST, such as "
                                    "192.168.1.50-192.168.1.99");
  }
  if (const int refused = CheckOutput(out, output); refused != kExitOk) return refused;
  int code = command.Open();
  if (code != kExitOk) return code;

  std::vector<Selector> selectors;
  std::vector<std::optional<FoundDevice>> found;
  if (devices.empty()) {
    // Every device that answers within the time-out.
    command.session().Discover(Clock::now() + command.timeout(), [] { return false; });
    if (command.table_full()) out.Note(TableFullText());
    // Both lists grow together here, which keeps them parallel as ReadRecords needs them.
    for (const FoundDevice& d : command.session().Devices()) {
      selectors.push_back(MacSelector(d.entry.device_mac));
      found.emplace_back(d);
    }
    if (found.empty()) {
      return out.Fail(kExitNoAnswer, "no device answered the discovery within " + Seconds(options));
    }
  } else {
    for (const auto& t : devices) selectors.push_back(ParseSelector(t));
    if ((code = command.Resolve(selectors, &found)) != kExitOk) return code;
  }
  // One address per device, also when it was heard on two interfaces or named twice.
  std::vector<Selector> unique_selectors;
  std::vector<std::optional<FoundDevice>> unique_found;
  for (std::size_t i = 0; i < found.size(); ++i) {
    bool seen = false;
    for (const auto& u : unique_found) {
      // Two entries match only when both hold a device, so unanswered ones are never merged: A, A,
      // none, none becomes A, none, none. Each silent device is thus still reported by
      // ReadRecords. The first mention of a device is the one kept.
      seen = seen || (found[i] && u && u->entry.device_mac == found[i]->entry.device_mac);
    }
    if (seen) continue;
    unique_selectors.push_back(selectors[i]);
    unique_found.push_back(found[i]);
  }
  // Checked before any device is read. Silent devices count too, and since there can be no more
  // records than entries here, the numbering below cannot run past the end of the range.
  if (unique_found.size() > range->size()) {
    return out.Fail(kExitUsage, "plan-ips: the range " + range_text + " has " +
                                    std::to_string(range->size()) + " address(es) for " +
                                    std::to_string(unique_found.size()) + " devices");
  }
  ExportResult result;
  if ((code = ReadRecords(command, unique_selectors, unique_found, &result)) != kExitOk) {
    return code;
  }
  command.session().Close();
  // Sorting by MAC makes the numbering depend on which devices take part, not on the order they
  // answered or were named in.
  std::sort(result.records.begin(), result.records.end(),
            [](const SettingsRecord& a, const SettingsRecord& b) { return a.mac < b.mac; });
  uint32_t next = range->first;
  for (SettingsRecord& r : result.records) r.changes[Field::kIp] = FormatIp(IpFromHost(next++));
  return WriteSettings(out, result, output, as_csv);
}

}  // namespace linkprobe::cli
