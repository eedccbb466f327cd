// `read DEVICE`: a device's configuration record, printed.
#include <CLI/CLI.hpp>
#include <memory>

#include "cli/commands.h"
#include "cli/device_command.h"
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

class ReadCommand final : public Command {
 public:
  ReadCommand() : Command("read", "read a device's configuration record") {}

  void AddOptions(CLI::App& app) override {
    app.add_option("device", device_, kDeviceHelp)->required();
  }
  int Run(const GlobalOptions& options) override { return RunRead(options, device_); }

 private:
  std::string device_;
};

}  // namespace

std::unique_ptr<Command> MakeReadCommand() {
  return std::make_unique<ReadCommand>();
}

}  // namespace linkprobe::cli
