// `apply`: a settings file written to the devices with the MACs it names. Every device named
// is read first, the batch is checked against itself and the segment, and only then is each
// device that needs it written and read back; `--dry-run` stops after the plan.
#include <iostream>
#include <map>

#include "cli/commands.h"
#include "cli/device_command.h"
#include "cli/device_record.h"
#include "cli/fleet_plan.h"
#include "cli/report.h"
#include "cli/settings_io.h"
#include "cli/verified_write.h"
#include "net/device_table.h"
#include "protocol/address_text.h"
#include "protocol/requests.h"

namespace linkprobe::cli {
namespace {

// One record of the file and what became of its device.
struct Target {
  std::optional<FoundDevice> found;
  Failure read_failure;                 // code kExitOk when the device was read
  std::optional<DeviceConfig> planned;  // what it will hold, when that could be worked out
  std::vector<Field> changed;           // fields that differ from what it holds
  std::vector<std::string> problems;
  std::string alias;
};

bool Changes(const PlanEntry& entry, const Target& t) {
  return !t.changed.empty() || entry.record.uri.has_value();
}

// What the plan says for a device: "would change", "unchanged" or why it was not read.
std::string PlanStatus(const PlanEntry& entry, const Target& t) {
  if (t.read_failure.code != kExitOk) return t.read_failure.result;
  if (!t.planned) return "invalid";
  return Changes(entry, t) ? "would change" : "unchanged";
}

std::string ChangedList(const std::vector<Field>& fields) {
  std::string out;
  for (Field f : fields) out += std::string(out.empty() ? "" : ",") + FieldName(f);
  return out;
}

json PlanJson(const std::vector<PlanEntry>& entries, const std::vector<Target>& targets) {
  json devices = json::array();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const PlanEntry& e = entries[i];
    const Target& t = targets[i];
    json d{{"mac", FormatMac(e.record.mac)}, {"alias", t.alias}, {"status", PlanStatus(e, t)}};
    json changes = json::array();
    for (Field f : t.changed) {
      changes.push_back({{"field", FieldName(f)},
                         {"old", FieldText(*e.current, f)},
                         {"new", FieldText(*t.planned, f)}});
    }
    if (e.record.uri) changes.push_back({{"field", "uri"}, {"new", *e.record.uri}});
    d["changes"] = std::move(changes);
    d["problems"] = t.problems;
    if (t.read_failure.code != kExitOk) d["error"] = t.read_failure.message.Joined();
    devices.push_back(std::move(d));
  }
  return devices;
}

// The plan for people on stdout: per device its status, the fields that would change (old ->
// new) and its problems; every text escaped for the terminal.
void PrintPlan(const std::vector<PlanEntry>& entries, const std::vector<Target>& targets) {
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const PlanEntry& e = entries[i];
    const Target& t = targets[i];
    std::string line = FormatMac(e.record.mac);
    if (!t.alias.empty()) line += " (" + t.alias + ")";
    std::cout << ForTerminal(line + ": " + PlanStatus(e, t)) << "\n";
    for (Field f : t.changed) {
      std::cout << "  " << FieldName(f) << ": "
                << ForTerminal(FieldText(*e.current, f) + " -> " + FieldText(*t.planned, f))
                << "\n";
    }
    if (e.record.uri) std::cout << "  uri: -> " << ForTerminal(*e.record.uri) << "\n";
    for (const std::string& p : t.problems) std::cout << "  problem: " << ForTerminal(p) << "\n";
  }
}

// Discovers the segment, reads every device of the file under its own password and checks
// the batch. Returns kExitOk, or the code of a failure that ends the command (reported).
int Plan(DeviceCommand& command, std::vector<PlanEntry>& entries, std::vector<Target>& targets,
         std::size_t* problem_count) {
  std::vector<Selector> selectors;
  for (const PlanEntry& e : entries) selectors.push_back(MacSelector(e.record.mac));
  std::vector<std::optional<FoundDevice>> found;
  if (const int code = command.Resolve(selectors, &found, /*whole_segment=*/true);
      code != kExitOk) {
    return code;
  }
  std::vector<SegmentDevice> segment;
  for (const FoundDevice& d : command.session().Devices()) {
    if (const auto ip = ParseIpv4(d.entry.ip_text)) segment.push_back({d.entry.device_mac, *ip});
  }

  targets.assign(entries.size(), Target{});
  for (std::size_t i = 0; i < entries.size(); ++i) {
    Target& t = targets[i];
    t.found = found[i];
    const std::string who = FormatMac(entries[i].record.mac) + ": ";
    if (!t.found) {
      t.read_failure = {kExitNoAnswer, "no answer",
                        who + "no answer to the discovery within " + Seconds(command.options()) +
                            MissingFromFullTable(command.table_full())};
      continue;
    }
    t.alias = Alias(t.found->entry);
    // A MAC named twice is read once.
    bool again = false;
    for (std::size_t j = 0; j < i && !again; ++j) {
      if (entries[j].record.mac != entries[i].record.mac) continue;
      entries[i].current = entries[j].current;
      t.read_failure = targets[j].read_failure;
      again = true;
    }
    if (!again) {
      if (const int code = command.UseKeyFor(t.found->entry.device_mac); code != kExitOk) {
        return code;
      }
      const RequestResult r = command.ReadConfig(*t.found);
      if (r.outcome == Outcome::kDone) {
        entries[i].current = *r.config;
      } else {
        t.read_failure = FailureOf(r.outcome, who, "read", command.options());
      }
    }
    if (entries[i].current) t.alias = FieldText(*entries[i].current, Field::kAlias);
  }

  const std::vector<PlanProblem> problems = CheckPlan(entries, segment);
  *problem_count = problems.size();
  for (const PlanProblem& p : problems) targets[p.entry].problems.push_back(p.text);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    DeviceConfig planned{};
    std::string error;
    if (entries[i].current && PlannedConfig(entries[i], &planned, &error)) {
      targets[i].planned = planned;
      targets[i].changed = DifferentFields(*entries[i].current, planned);
    }
  }
  return kExitOk;
}

// The worst read failure of the plan: refused or unverified before no answer.
int WorstReadFailure(const std::vector<Target>& targets) {
  int worst = kExitOk;
  for (const Target& t : targets) {
    if (t.read_failure.code == kExitFailed) return kExitFailed;
    if (t.read_failure.code != kExitOk) worst = t.read_failure.code;
  }
  return worst;
}

// The plan printed (or as JSON) with its end: a dry run, or problems that stop the writes.
int ReportPlan(const Reporter& out, const std::vector<PlanEntry>& entries,
               const std::vector<Target>& targets, std::size_t problems, bool dry_run) {
  std::size_t change = 0, same = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const std::string status = PlanStatus(entries[i], targets[i]);
    change += status == "would change";
    same += status == "unchanged";
  }
  int code = problems > 0 ? kExitFailed : WorstReadFailure(targets);
  const std::string summary = std::to_string(change) + " device(s) would change, " +
                              std::to_string(same) + " unchanged, " + std::to_string(problems) +
                              " problem(s); nothing was written" +
                              (dry_run ? " (dry run)" : " (--force writes despite the problems)");
  if (out.as_json()) {
    json doc{{"ok", code == kExitOk}};
    if (code != kExitOk) {
      doc["exit"] = code;
      doc["error"] = summary;
    }
    doc["dry_run"] = dry_run;
    doc["written"] = false;
    doc["problems"] = problems;
    doc["devices"] = PlanJson(entries, targets);
    out.Note(summary);
    out.Print(doc);
  } else {
    PrintPlan(entries, targets);
    out.Note(summary);
  }
  return code;
}

// One device written, read back and compared, and its URI written after it.
WriteReport WriteTarget(DeviceCommand& command, const PlanEntry& entry, const Target& t) {
  WriteReport report;
  if (t.read_failure.code != kExitOk) {
    report.code = t.read_failure.code;
    report.result = t.read_failure.result;
    report.message = t.read_failure.message;
    return report;
  }
  if (!Changes(entry, t) && t.planned) {
    report.result = "unchanged";
    report.before = report.after = *entry.current;
    return report;
  }
  if (const int code = command.UseKeyFor(t.found->entry.device_mac); code != kExitOk) {
    report.code = code;
    report.result = "no password";
    report.message = FormatMac(entry.record.mac) + ": no password";
    return report;
  }
  report = WriteOver(command, *t.found, *entry.current, entry.record.changes);
  if (report.result == "check failed") report.result = "verify failed";
  if (report.code != kExitOk || !entry.record.uri) return report;
  const BuiltRequest request = WriteUriRequest(*entry.record.uri, TextRule::kRefuse);
  const RequestResult r = command.session().Request(*t.found, request.packet.data(), false,
                                                    command.timeout(), kResendEvery);
  if (r.outcome != Outcome::kDone) {
    Failure f = FailureOf(r.outcome, "", "URI write", command.options());
    report.code = f.code;
    report.result = std::move(f.result);
    report.message = FormatMac(entry.record.mac) + ": configuration written, URI " + report.result;
  }
  return report;
}

}  // namespace

int RunApply(const GlobalOptions& options, const std::string& path, const ApplyFlags& flags) {
  DeviceCommand command(options);
  const Reporter& out = command.out();
  std::vector<SettingsRecord> records;
  int code = LoadSettings(out, path, flags.csv, &records);
  if (code != kExitOk) return code;
  if ((code = command.Open()) != kExitOk) return code;

  std::vector<PlanEntry> entries;
  for (auto& r : records) entries.push_back({std::move(r), std::nullopt});
  std::vector<Target> targets;
  std::size_t problems = 0;
  if ((code = Plan(command, entries, targets, &problems)) != kExitOk) return code;
  if (flags.dry_run || (problems > 0 && !flags.force)) {
    command.session().Close();
    return ReportPlan(out, entries, targets, problems, flags.dry_run);
  }
  for (std::size_t i = 0; i < entries.size(); ++i) {
    for (const std::string& p : targets[i].problems) {
      out.Note(FormatMac(entries[i].record.mac) + ": written despite: " + p);
    }
  }

  bool any_failed = false;
  bool any_silent = false;
  std::vector<std::vector<std::string>> rows = {{"MAC", "ALIAS", "RESULT", "CHANGED"}};
  json results = json::array();
  std::map<std::string, int> counts;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const WriteReport report = WriteTarget(command, entries[i], targets[i]);
    if (report.code != kExitOk) out.Note(report.message);
    any_failed = any_failed || report.code == kExitFailed || report.code == kExitUsage;
    any_silent = any_silent || report.code == kExitNoAnswer;
    const std::string alias =
        report.code == kExitOk ? FieldText(report.after, Field::kAlias) : targets[i].alias;
    const std::string mac = FormatMac(entries[i].record.mac);
    const std::vector<Field> changed = report.code == kExitOk
                                           ? DifferentFields(report.before, report.after)
                                           : std::vector<Field>{};
    ++counts[report.result];
    rows.push_back({mac, alias.empty() ? "-" : alias, report.result, ChangedList(changed)});
    json r{{"mac", mac}, {"alias", alias}, {"result", report.result}};
    r["changed"] = json::array();
    for (Field f : changed) r["changed"].push_back(FieldName(f));
    if (report.code != kExitOk) r["error"] = report.message.Joined();
    results.push_back(std::move(r));
  }
  command.session().Close();
  const int result = any_failed ? kExitFailed : any_silent ? kExitNoAnswer : kExitOk;
  if (out.as_json()) {
    json doc{{"ok", result == kExitOk}};
    if (result != kExitOk) doc["exit"] = result;
    if (command.table_full()) doc["table_full"] = true;
    doc["summary"] = counts;
    doc["results"] = results;
    out.Print(doc);
  } else {
    PrintTable(rows);
  }
  return result;
}

}  // namespace linkprobe::cli
