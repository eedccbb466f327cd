// `read DEVICE`: a device's configuration record, printed.
#include <CLI/CLI.hpp>
#include <iostream>
#include <memory>

#include "cli/commands.h"
#include "cli/device_batch.h"
#include "cli/device_command.h"
#include "cli/fleet_run.h"
#include "cli/report.h"

namespace linkprobe::cli {
namespace {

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

// Several devices (or --all), --parallel at a time: each record in the order chosen, then the
// summary table; with --json one document with every record.
int RunReadMany(const GlobalOptions& options, const std::vector<std::string>& devices, bool all) {
  DeviceCommand command(options);
  std::vector<BatchItem> items;
  int code = command.Open();
  if (code == kExitOk) code = SelectBatch(command, devices, all, &items);
  if (code != kExitOk) return code;
  std::vector<RequestResult> reads;
  if ((code = ReadEach(command, FoundOf(items), &reads)) != kExitOk) return code;
  command.session().Close();
  std::size_t next = 0;
  for (BatchItem& item : items) {
    if (!item.device) continue;
    const RequestResult& r = reads[next++];
    if (r.outcome != Outcome::kDone) {
      FailItem(item, r.outcome, "read", options);
      continue;
    }
    item.result = "read";
    item.extra["config"] = ConfigToJson(*r.config);
    if (!command.out().as_json()) {
      PrintRecord(*item.device, *r.config);
      std::cout << "\n";
    }
  }
  return BatchSummary(command, items, "read");
}

class ReadCommand final : public Command {
 public:
  ReadCommand() : Command("read", "read the configuration record of devices (or --all)") {}

  void AddOptions(CLI::App& app) override {
    app.add_option("devices", devices_,
                   "the devices: each by its MAC, its IP address or its alias");
    app.add_flag("--all", all_, "every device that answers discovery, in MAC order");
  }
  int Run(const GlobalOptions& options) override {
    if (const int code = CheckBatchArguments("read", devices_, all_); code != kExitOk) return code;
    if (!IsBatch(devices_, all_)) return RunRead(options, devices_.front());
    return RunReadMany(options, devices_, all_);
  }

 private:
  std::vector<std::string> devices_;
  bool all_ = false;
};

}  // namespace

std::unique_ptr<Command> MakeReadCommand() {
  return std::make_unique<ReadCommand>();
}

}  // namespace linkprobe::cli
