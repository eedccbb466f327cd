// `plan-ips RANGE [DEVICE...] [--mask M] [--gateway G]`: a settings file giving the devices
// (all that answer, or the ones named) consecutive addresses from RANGE in MAC order, and the
// mask and gateway when given (a batch moving to another subnet), every other field as read.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <memory>

#include "cli/commands.h"
#include "cli/device_command.h"
#include "cli/device_record.h"
#include "cli/fleet_plan.h"
#include "cli/report.h"
#include "cli/settings_io.h"
#include "net/device_table.h"
#include "protocol/address_text.h"

namespace linkprobe::cli {
namespace {

struct PlanFields {
  std::string mask;     // empty: as read
  std::string gateway;  // empty: as read
};

int RunPlanIps(const GlobalOptions& options, const std::string& range_text,
               const std::vector<std::string>& devices, const std::string& output, bool csv,
               const PlanFields& fields) {
  DeviceCommand command(options);
  const Reporter& out = command.out();
  const bool as_csv = csv || EndsWith(output, ".csv");
  const std::optional<IpRange> range = ParseIpRange(range_text);
  if (!range) {
    return out.Fail(kExitUsage, "plan-ips: \"" + range_text +
                                    "\" is no range FIRST-LAST, such as "
                                    "192.168.1.50-192.168.1.99");
  }
  // The same checks as a settings file's cells, before anything is sent.
  ConfigChanges given;
  if (!fields.mask.empty()) given[Field::kMask] = fields.mask;
  if (!fields.gateway.empty()) given[Field::kGateway] = fields.gateway;
  DeviceConfig probe{};
  if (std::string error; !ApplyChanges(probe, given, &error)) {
    return out.Fail(kExitUsage, "plan-ips: " + error);
  }
  if (const int refused = CheckOutput(out, output); refused != kExitOk) return refused;
  int code = command.Open();
  if (code != kExitOk) return code;

  std::vector<Selector> selectors;
  std::vector<std::optional<FoundDevice>> found;
  if (devices.empty()) {
    // Every device that answers within the time-out.
    command.session().Discover(Clock::now() + command.timeout(), [] { return false; });
    if (command.table_full()) out.Note(TableFullText(command.options().max_devices));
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
      seen = seen || (found[i] && u && u->entry.device_mac == found[i]->entry.device_mac);
    }
    if (seen) continue;
    unique_selectors.push_back(selectors[i]);
    unique_found.push_back(found[i]);
  }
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
  std::sort(result.records.begin(), result.records.end(),
            [](const SettingsRecord& a, const SettingsRecord& b) { return a.mac < b.mac; });
  uint32_t next = range->first;
  for (SettingsRecord& r : result.records) {
    r.changes[Field::kIp] = FormatIp(IpFromHost(next++));
    for (Field f : {Field::kMask, Field::kGateway}) {
      if (given[f]) r.changes[f] = given[f];
    }
  }
  return WriteSettings(out, result, output, as_csv);
}

class PlanIpsCommand final : public Command {
 public:
  PlanIpsCommand()
      : Command("plan-ips",
                "write a settings file giving the devices consecutive IP addresses from RANGE in "
                "MAC order, every other field as read (then: apply --dry-run, apply)") {}

  void AddOptions(CLI::App& app) override {
    app.add_option("range", range_, "FIRST-LAST, both included, e.g. 192.168.1.50-192.168.1.99")
        ->required();
    app.add_option("devices", devices_,
                   "devices (MAC, IP or alias); default: every device that answers within "
                   "--timeout");
    app.add_option("-o,--output", output_,
                   "the file (.json or .csv; default or -: stdout); only a regular file is "
                   "replaced, keeping its mode");
    app.add_flag("--csv", csv_, "write CSV");
    app.add_option("--mask", fields_.mask, "subnet mask for every device (default: as read)");
    app.add_option("--gateway", fields_.gateway, "gateway for every device (default: as read)");
  }
  int Run(const GlobalOptions& options) override {
    return RunPlanIps(options, range_, devices_, output_, csv_, fields_);
  }

 private:
  std::string range_;
  std::vector<std::string> devices_;
  std::string output_;
  bool csv_ = false;
  PlanFields fields_;
};

}  // namespace

std::unique_ptr<Command> MakePlanIpsCommand() {
  return std::make_unique<PlanIpsCommand>();
}

}  // namespace linkprobe::cli
