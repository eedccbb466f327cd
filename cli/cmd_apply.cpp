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
#include "cli/fleet_run.h"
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
  // Every MAC found is read once (a MAC named twice takes its first entry's read), all of
  // them at once under their own passwords.
  std::vector<FoundDevice> to_read;
  std::vector<std::optional<std::size_t>> read_of(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (!found[i]) continue;
    bool again = false;
    for (std::size_t j = 0; j < i && !again; ++j) {
      again = entries[j].record.mac == entries[i].record.mac;
    }
    if (again) continue;
    read_of[i] = to_read.size();
    to_read.push_back(*found[i]);
  }
  std::vector<RequestResult> reads;
  if (const int code = ReadEach(command, to_read, &reads); code != kExitOk) return code;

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
    if (read_of[i]) {
      const RequestResult& r = reads[*read_of[i]];
      if (r.outcome == Outcome::kDone) {
        entries[i].current = *r.config;
      } else {
        t.read_failure = FailureOf(r.outcome, who, "read", command.options());
      }
    } else {
      // A MAC named twice is read once.
      for (std::size_t j = 0; j < i; ++j) {
        if (entries[j].record.mac != entries[i].record.mac) continue;
        entries[i].current = entries[j].current;
        t.read_failure = targets[j].read_failure;
        break;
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

// What a device of the plan gets without a request: its read failure, or "unchanged".
std::optional<WriteReport> SettledWithoutWrite(const PlanEntry& entry, const Target& t) {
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
  return std::nullopt;
}

// One device read again, written when it still holds what the plan read (or with `force`
// over what it holds now), read back and compared, and its URI written after it; every
// request under the device's own key.
class ApplySteps final : public DeviceSteps {
 public:
  ApplySteps(DeviceCommand& command, const PlanEntry& entry, const Target& t, bool force,
             const PasswordKey& key)
      : command_(command),
        entry_(entry),
        target_(t),
        force_(force),
        key_(key),
        who_(FormatMac(entry.record.mac) + ": ") {}

  const WriteReport& report() const { return report_; }
  // A note for the operator that comes before the device's result.
  const std::optional<Message>& note() const { return note_; }

  std::optional<StepRequest> Next(const RequestResult* last) override {
    switch (stage_) {
      case Stage::kFresh:
        if (last == nullptr) {
          const RequestBytes read = ReadConfigRequest();
          return MakeStep(read.data(), key_, true, command_.timeout(), kResendEvery);
        }
        return AfterFreshRead(*last);
      case Stage::kOverwrite:
        return AfterOverwriteStep(last);
      case Stage::kUri:
        if (last == nullptr || last->outcome != Outcome::kDone) {
          Failure f = FailureOf(last ? last->outcome : Outcome::kNoAnswer, "", "URI write",
                                command_.options());
          report_.code = f.code;
          report_.result = std::move(f.result);
          report_.message = who_ + "configuration written, URI " + report_.result;
        }
        stage_ = Stage::kDone;
        return std::nullopt;
      case Stage::kDone:
        break;
    }
    return std::nullopt;
  }

 private:
  enum class Stage { kFresh, kOverwrite, kUri, kDone };

  // Another writer may have changed the device since the plan read it: writing the planned
  // record would undo that change unseen.
  std::optional<StepRequest> AfterFreshRead(const RequestResult& fresh) {
    stage_ = Stage::kDone;
    if (fresh.outcome != Outcome::kDone) {
      Failure f = FailureOf(fresh.outcome, who_, "read before the write", command_.options());
      report_.code = f.code;
      report_.result = std::move(f.result);
      report_.message = std::move(f.message);
      return std::nullopt;
    }
    report_.before = *fresh.config;
    if (const std::vector<Field> moved = DifferentFields(*entry_.current, *fresh.config);
        !moved.empty()) {
      std::vector<std::string> lines;
      for (Field f : moved) {
        lines.push_back(std::string(FieldName(f)) + ": " + FieldText(*entry_.current, f) + " -> " +
                        FieldText(*fresh.config, f));
      }
      if (!force_) {
        report_.code = kExitFailed;
        report_.result = "changed since the plan";
        report_.message = {who_ +
                               "the device changed since the plan read it; nothing written "
                               "(--force writes the file's fields over what it holds now):",
                           std::move(lines)};
        return std::nullopt;
      }
      note_ = Message{who_ + "changed since the plan read it; writing the file's fields over it:",
                      std::move(lines)};
    }
    DeviceConfig wanted = *fresh.config;
    std::string error;
    if (ApplyChanges(wanted, entry_.record.changes, &error) &&
        DifferentFields(*fresh.config, wanted).empty() && !entry_.record.uri) {
      report_.result = "unchanged";
      report_.after = *fresh.config;
      return std::nullopt;
    }
    overwrite_.emplace(command_, *target_.found, *fresh.config, entry_.record.changes, key_);
    stage_ = Stage::kOverwrite;
    return AfterOverwriteStep(nullptr);
  }

  std::optional<StepRequest> AfterOverwriteStep(const RequestResult* last) {
    if (auto step = overwrite_->Next(last)) return step;
    report_ = overwrite_->report();
    if (report_.result == "check failed") report_.result = "verify failed";
    if (report_.code != kExitOk || !entry_.record.uri) {
      stage_ = Stage::kDone;
      return std::nullopt;
    }
    stage_ = Stage::kUri;
    const BuiltRequest request = WriteUriRequest(*entry_.record.uri, TextRule::kRefuse);
    return MakeStep(request.packet.data(), key_, false, command_.timeout(), kResendEvery);
  }

  DeviceCommand& command_;
  const PlanEntry& entry_;
  const Target& target_;
  bool force_;
  PasswordKey key_;
  std::string who_;
  Stage stage_ = Stage::kFresh;
  WriteReport report_;
  std::optional<Message> note_;
  std::optional<OverwriteSteps> overwrite_;
};

// Every device of the plan that needs it written, --parallel devices at a time; the reports
// in the order of the plan. Returns kExitOk, or the code of a password that could not be had
// (already reported).
int WriteTargets(DeviceCommand& command, const std::vector<PlanEntry>& entries,
                 const std::vector<Target>& targets, bool force, std::vector<WriteReport>* reports,
                 std::vector<std::optional<Message>>* notes) {
  reports->assign(entries.size(), WriteReport{});
  notes->assign(entries.size(), std::nullopt);
  std::vector<std::unique_ptr<ApplySteps>> owned;
  std::vector<std::size_t> index;
  std::vector<FoundDevice> devices;
  std::vector<DeviceSteps*> steps;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (auto settled = SettledWithoutWrite(entries[i], targets[i])) {
      (*reports)[i] = std::move(*settled);
      continue;
    }
    PasswordKey key{};
    if (const int code = command.KeyFor(targets[i].found->entry.device_mac, &key);
        code != kExitOk) {
      WriteReport& report = (*reports)[i];
      report.code = code;
      report.result = "no password";
      report.message = FormatMac(entries[i].record.mac) + ": no password";
      continue;
    }
    owned.push_back(std::make_unique<ApplySteps>(command, entries[i], targets[i], force, key));
    index.push_back(i);
    devices.push_back(*targets[i].found);
    steps.push_back(owned.back().get());
  }
  RunSteps(command, devices, steps);
  for (std::size_t k = 0; k < owned.size(); ++k) {
    (*reports)[index[k]] = owned[k]->report();
    (*notes)[index[k]] = owned[k]->note();
  }
  return kExitOk;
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

  std::vector<WriteReport> reports;
  std::vector<std::optional<Message>> notes;
  if ((code = WriteTargets(command, entries, targets, flags.force, &reports, &notes)) != kExitOk) {
    return code;
  }

  int result = kExitOk;
  bool any_written = false;
  std::vector<std::vector<std::string>> rows = {{"MAC", "ALIAS", "RESULT", "CHANGED"}};
  json devices = json::array();
  std::map<std::string, int> counts;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const PlanEntry& entry = entries[i];
    const Target& target = targets[i];
    const WriteReport& report = reports[i];
    if (notes[i]) out.Note(*notes[i]);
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
