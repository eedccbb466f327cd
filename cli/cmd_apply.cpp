// `apply`: a settings file written to the devices with the MACs it names. Every device named
// is read first, the batch is checked against itself and the segment, and only then is each
// device that needs it written and read back; `--dry-run` stops after the plan.
#include <CLI/CLI.hpp>
#include <iostream>
#include <map>
#include <memory>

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

struct ApplyFlags {
  bool csv = false;
  bool dry_run = false;  // read, check and print the plan; write nothing
  bool force = false;    // write despite problems the checks found
};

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

// The field changes of a device as JSON: old -> new per field, the URI last.
json ChangesJson(const DeviceConfig& old_config, const DeviceConfig& new_config,
                 const std::vector<Field>& fields, const std::optional<std::string>& uri) {
  json changes = json::array();
  for (Field f : fields) {
    changes.push_back({{"field", FieldName(f)},
                       {"old", FieldText(old_config, f)},
                       {"new", FieldText(new_config, f)}});
  }
  if (uri) changes.push_back({{"field", "uri"}, {"new", *uri}});
  return changes;
}

json FieldList(const std::vector<Field>& fields) {
  json list = json::array();
  for (Field f : fields) list.push_back(FieldName(f));
  return list;
}

// The one document of `apply` and `apply --dry-run`, the devices filled in by the caller.
json ApplyDocument(int code, const std::string& error, bool dry_run, bool written, bool table_full,
                   std::size_t problems, const std::map<std::string, int>& summary) {
  json doc{{"ok", code == kExitOk}, {"exit", code}};
  if (code != kExitOk) doc["error"] = error;
  doc["dry_run"] = dry_run;
  doc["written"] = written;
  if (table_full) doc["table_full"] = true;
  doc["problems"] = problems;
  doc["summary"] = summary;
  doc["devices"] = json::array();
  return doc;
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
      t.read_failure = {
          kExitNoAnswer, "no answer",
          who + "no answer to the discovery within " + Seconds(command.options()) +
              MissingFromFullTable(command.table_full(), command.options().max_devices)};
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
int ReportPlan(DeviceCommand& command, const std::vector<PlanEntry>& entries,
               const std::vector<Target>& targets, std::size_t problems, bool dry_run) {
  const Reporter& out = command.out();
  std::map<std::string, int> counts;
  for (std::size_t i = 0; i < entries.size(); ++i) ++counts[PlanStatus(entries[i], targets[i])];
  int code = problems > 0 ? kExitFailed : WorstReadFailure(targets);
  auto count = [&](const std::string& status) {
    const auto it = counts.find(status);
    return std::to_string(it == counts.end() ? 0 : it->second);
  };
  const std::string summary = count("would change") + " device(s) would change, " +
                              count("unchanged") + " unchanged, " + std::to_string(problems) +
                              " problem(s); nothing was written" +
                              (dry_run ? " (dry run)" : " (--force writes despite the problems)");
  if (out.as_json()) {
    json doc = ApplyDocument(code, summary, dry_run, false, command.table_full(), problems, counts);
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const PlanEntry& e = entries[i];
      const Target& t = targets[i];
      json d{{"mac", FormatMac(e.record.mac)}, {"alias", t.alias}, {"result", PlanStatus(e, t)}};
      d["changes"] = t.planned ? ChangesJson(*e.current, *t.planned, t.changed, e.record.uri)
                               : ChangesJson({}, {}, {}, e.record.uri);
      d["written"] = json::array();
      d["problems"] = t.problems;
      if (t.read_failure.code != kExitOk) d["error"] = t.read_failure.message.Joined();
      doc["devices"].push_back(std::move(d));
    }
    out.Note(summary);
    out.Print(doc);
  } else {
    PrintPlan(entries, targets);
    out.Note(summary);
  }
  return code;
}

// One device read again, written when it still holds what the plan read (or with `force`
// over what it holds now), read back and compared, and its URI written after it.
WriteReport WriteTarget(DeviceCommand& command, const PlanEntry& entry, const Target& t,
                        bool force) {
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
  const std::string who = FormatMac(entry.record.mac) + ": ";
  if (const int code = command.UseKeyFor(t.found->entry.device_mac); code != kExitOk) {
    report.code = code;
    report.result = "no password";
    report.message = who + "no password";
    return report;
  }
  // Another writer may have changed the device since the plan read it: writing the planned
  // record would undo that change unseen.
  const RequestResult fresh = command.ReadConfig(*t.found);
  if (fresh.outcome != Outcome::kDone) {
    Failure f = FailureOf(fresh.outcome, who, "read before the write", command.options());
    report.code = f.code;
    report.result = std::move(f.result);
    report.message = std::move(f.message);
    return report;
  }
  report.before = *fresh.config;
  if (const std::vector<Field> moved = DifferentFields(*entry.current, *fresh.config);
      !moved.empty()) {
    std::vector<std::string> lines;
    for (Field f : moved) {
      lines.push_back(std::string(FieldName(f)) + ": " + FieldText(*entry.current, f) + " -> " +
                      FieldText(*fresh.config, f));
    }
    if (!force) {
      report.code = kExitFailed;
      report.result = "changed since the plan";
      report.message = {who +
                            "the device changed since the plan read it; nothing written "
                            "(--force writes the file's fields over what it holds now):",
                        std::move(lines)};
      return report;
    }
    command.out().Note({who + "changed since the plan read it; writing the file's fields over it:",
                        std::move(lines)});
  }
  DeviceConfig wanted = *fresh.config;
  std::string error;
  if (ApplyChanges(wanted, entry.record.changes, &error) &&
      DifferentFields(*fresh.config, wanted).empty() && !entry.record.uri) {
    report.result = "unchanged";
    report.after = *fresh.config;
    return report;
  }
  report = WriteOver(command, *t.found, *fresh.config, entry.record.changes);
  if (report.result == "check failed") report.result = "verify failed";
  if (report.code != kExitOk || !entry.record.uri) return report;
  const BuiltRequest request = WriteUriRequest(*entry.record.uri, TextRule::kRefuse);
  const RequestResult r = command.session().Request(*t.found, request.packet.data(), false,
                                                    command.timeout(), kResendEvery);
  if (r.outcome != Outcome::kDone) {
    Failure f = FailureOf(r.outcome, "", "URI write", command.options());
    report.code = f.code;
    report.result = std::move(f.result);
    report.message = who + "configuration written, URI " + report.result;
  }
  return report;
}

// The exit code of a run: a refusal or failed check first, then a write that could not be
// verified, then no answer.
int WorstCode(int a, int b) {
  // A device that could not be written for a usage reason (no password) counts as failed.
  if (a == kExitUsage || b == kExitUsage) return kExitFailed;
  for (int code : {kExitFailed, kExitNotVerified, kExitNoAnswer}) {
    if (a == code || b == code) return code;
  }
  return kExitOk;
}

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
    return ReportPlan(command, entries, targets, problems, flags.dry_run);
  }
  for (std::size_t i = 0; i < entries.size(); ++i) {
    for (const std::string& p : targets[i].problems) {
      out.Note(FormatMac(entries[i].record.mac) + ": written despite: " + p);
    }
  }

  int result = kExitOk;
  bool any_written = false;
  std::vector<std::vector<std::string>> rows = {{"MAC", "ALIAS", "RESULT", "CHANGED"}};
  json devices = json::array();
  std::map<std::string, int> counts;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const PlanEntry& entry = entries[i];
    const Target& target = targets[i];
    const WriteReport report = WriteTarget(command, entry, target, flags.force);
    if (report.code != kExitOk) out.Note(report.message);
    result = WorstCode(result, report.code);
    // What the device took: the fields of an acknowledged write, and the URI when its write
    // was acknowledged as well.
    std::vector<Field> written = report.written;
    const bool uri_written =
        entry.record.uri && report.code == kExitOk && report.result != "unchanged";
    any_written = any_written || !written.empty() || uri_written;
    const std::string alias =
        report.code == kExitOk ? FieldText(report.after, Field::kAlias) : target.alias;
    const std::string mac = FormatMac(entry.record.mac);
    ++counts[report.result];
    std::string changed = ChangedList(written);
    if (uri_written) changed += std::string(changed.empty() ? "" : ",") + "uri";
    rows.push_back({mac, alias.empty() ? "-" : alias, report.result, changed});
    json d{{"mac", mac}, {"alias", alias}, {"result", report.result}};
    if (!written.empty()) {
      d["changes"] = ChangesJson(report.before, report.wanted, written,
                                 uri_written ? entry.record.uri : std::nullopt);
    } else if (target.planned) {
      // Nothing written: the changes the plan wanted.
      d["changes"] = ChangesJson(*entry.current, *target.planned, target.changed, entry.record.uri);
    } else {
      d["changes"] = json::array();
    }
    d["written"] = FieldList(written);
    if (uri_written) d["written"].push_back("uri");
    d["problems"] = target.problems;
    if (report.code != kExitOk) d["error"] = report.message.Joined();
    devices.push_back(std::move(d));
  }
  command.session().Close();
  if (out.as_json()) {
    json doc = ApplyDocument(result, "not every device was written as planned", false, any_written,
                             command.table_full(), problems, counts);
    doc["devices"] = std::move(devices);
    out.Print(doc);
  } else {
    PrintTable(rows);
  }
  return result;
}

class ApplyCommand final : public Command {
 public:
  ApplyCommand()
      : Command("apply",
                "write the records of a settings file to the devices with their MACs: every "
                "device is read and the batch checked first (an IP another device has or will "
                "have, a gateway outside the subnet, a mask with holes, a network or broadcast "
                "IP, a MAC twice, an alias too long); then each device that needs it is written "
                "and read back") {}

  void AddOptions(CLI::App& app) override {
    app.add_option("file", file_, "the settings file (.json or .csv)")->required();
    app.add_flag("--csv", flags_.csv, "read CSV");
    app.add_flag("--dry-run", flags_.dry_run,
                 "read and check every device, print what would change and every problem; "
                 "write nothing");
    app.add_flag("--force", flags_.force,
                 "write even when the checks find problems (IP conflicts, gateway outside "
                 "the subnet, ...)");
  }
  int Run(const GlobalOptions& options) override { return RunApply(options, file_, flags_); }

 private:
  std::string file_;
  ApplyFlags flags_;
};

}  // namespace

std::unique_ptr<Command> MakeApplyCommand() {
  return std::make_unique<ApplyCommand>();
}

}  // namespace linkprobe::cli
