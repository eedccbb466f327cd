// `read` and `write`: a device's configuration record, printed, and changed field by field
// with a read-back that proves the device holds the change.
#include "cli/commands.h"
#include "cli/device_command.h"
#include "cli/device_record.h"
#include "cli/fleet_plan.h"
#include "cli/report.h"
#include "cli/verified_write.h"
#include "net/device_table.h"
#include "protocol/address_text.h"

namespace linkprobe::cli {
namespace {

void PrintRecord(const FoundDevice& d, const DeviceConfig& config) {
  std::vector<std::vector<std::string>> rows;
  rows.push_back({"mac", FormatMac(d.entry.device_mac)});
  rows.push_back({"unit_id", FormatMac(d.entry.unit_id)});
  if (!d.interface.empty()) rows.push_back({"interface", d.interface});
  for (Field f : kAllFields) rows.push_back({FieldName(f), FieldText(config, f)});
  PrintTable(rows);
}

}  // namespace

int RunRead(const GlobalOptions& options, const std::string& device) {
  DeviceCommand command(options);
  FoundDevice d;
  if (const int code = command.OpenOne(device, &d); code != kExitOk) return code;
  const Reporter& out = command.out();
  const RequestResult r = command.ReadConfig(d);
  if (r.outcome != Outcome::kDone) return OutcomeFailure(out, d, r.outcome, "read", options);
  if (out.as_json()) {
    out.Print({{"ok", true}, {"device", DeviceJson(d)}, {"config", ConfigToJson(*r.config)}});
  } else {
    PrintRecord(d, *r.config);
  }
  return kExitOk;
}

int RunWrite(const GlobalOptions& options, const std::string& device, const ConfigChanges& changes,
             bool force) {
  DeviceCommand command(options);
  const Reporter& out = command.out();
  if (changes.empty()) {
    return out.Fail(kExitUsage, "write: give at least one field to change (see write --help)");
  }
  DeviceConfig probe{};
  std::string error;
  if (!ApplyChanges(probe, changes, &error)) return out.Fail(kExitUsage, error);

  // A new IP is checked against every device that answers, so the whole segment is heard.
  FoundDevice d;
  int code = command.Open();
  if (code == kExitOk) code = command.ResolveOne(device, &d, changes[Field::kIp].has_value());
  if (code != kExitOk) return code;

  const RequestResult read = command.ReadConfig(d);
  if (read.outcome != Outcome::kDone) return OutcomeFailure(out, d, read.outcome, "read", options);
  // The checks of `apply`, for this one record.
  PlanEntry entry{{d.entry.device_mac, changes, std::nullopt}, *read.config};
  std::vector<SegmentDevice> segment;
  for (const FoundDevice& other : command.session().Devices()) {
    if (const auto ip = ParseIpv4(other.entry.ip_text)) {
      segment.push_back({other.entry.device_mac, *ip});
    }
  }
  std::vector<std::string> problems;
  for (const PlanProblem& p : CheckPlan({entry}, segment)) problems.push_back(p.text);
  const std::string who = FormatMac(d.entry.device_mac) + ": ";
  if (!problems.empty() && !force) {
    return out.Fail(kExitFailed,
                    {who + "nothing written (--force writes despite the problems):", problems},
                    json{{"result", "problems"}, {"problems", problems}});
  }
  for (const std::string& p : problems) out.Note(who + "written despite: " + p);

  const WriteReport report = WriteOver(command, d, *read.config, changes);
  if (report.code != kExitOk) {
    return out.Fail(report.code, report.message, json{{"result", report.result}});
  }
  std::string changed;
  for (Field f : DifferentFields(report.before, report.after)) {
    changed += std::string(changed.empty() ? "" : ", ") + FieldName(f);
  }
  out.Note(FormatMac(d.entry.device_mac) + ": written and read back" +
           (changed.empty() ? " (no field changed)" : ", changed: " + changed));
  if (out.as_json()) {
    out.Print({{"ok", true},
               {"result", "written"},
               {"device", DeviceJson(d)},
               {"before", ConfigToJson(report.before)},
               {"config", ConfigToJson(report.after)}});
  } else {
    PrintRecord(d, report.after);
  }
  return kExitOk;
}

}  // namespace linkprobe::cli
