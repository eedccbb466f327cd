// `write DEVICE --FIELD VALUE...`: a device's configuration changed field by field, checked
// as `apply` checks a batch, with a read-back that proves the device holds the change.
#include <CLI/CLI.hpp>
#include <iterator>
#include <memory>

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

struct FieldFlag {
  Field field;
  const char* flag;
  const char* help;
};
constexpr FieldFlag kFieldFlags[] = {
    {Field::kAlias, "--alias", "alias (at most 20 bytes in the device code page)"},
    {Field::kIp, "--ip", "device IP address"},
    {Field::kMask, "--mask", "subnet mask"},
    {Field::kGateway, "--gateway", "gateway"},
    {Field::kPort, "--port", "service port"},
    {Field::kMode, "--mode", "work mode: tcp-server, tcp-client, http-server, http-client"},
    {Field::kTargetIp, "--target-ip", "target IP address"},
    {Field::kTargetPort, "--target-port", "target port"},
};

// Refuses (exit 1, nothing written) when the changed record fails the checks of `apply`,
// unless `force`.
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

class WriteCommand final : public Command {
 public:
  WriteCommand()
      : Command("write", "change the given fields of a device's configuration, then read it back") {
  }

  void AddOptions(CLI::App& app) override {
    app.add_option("device", device_, kDeviceHelp)->required();
    for (std::size_t i = 0; i < std::size(kFieldFlags); ++i) {
      field_options_[i] =
          app.add_option(kFieldFlags[i].flag, field_values_[i], kFieldFlags[i].help);
    }
    app.add_flag("--force", force_,
                 "write even when the checks of apply find problems (an IP another device "
                 "has, a gateway outside the subnet, ...)");
  }
  int Run(const GlobalOptions& options) override {
    ConfigChanges changes;
    for (std::size_t i = 0; i < std::size(kFieldFlags); ++i) {
      if (field_options_[i]->count() > 0) changes[kFieldFlags[i].field] = field_values_[i];
    }
    return RunWrite(options, device_, changes, force_);
  }

 private:
  std::string device_;
  CLI::Option* field_options_[std::size(kFieldFlags)] = {};
  std::string field_values_[std::size(kFieldFlags)];
  bool force_ = false;
};

}  // namespace

std::unique_ptr<Command> MakeWriteCommand() {
  return std::make_unique<WriteCommand>();
}

}  // namespace linkprobe::cli
