// `export DEVICE...`: configuration records of devices saved to a settings file, whole or
// not at all.
#include <CLI/CLI.hpp>
#include <memory>

#include "cli/commands.h"
#include "cli/device_batch.h"
#include "cli/device_command.h"
#include "cli/device_record.h"
#include "cli/report.h"
#include "cli/settings_io.h"

namespace linkprobe::cli {
namespace {

// Option parsing fills the command's members, and Run checks the device arguments before handing
// them on. The output is checked before the session opens, then named devices or the whole batch
// become two parallel lists, selectors and found devices, from which the records are read. The
// first step that does not return kExitOk ends the run with its code, so nothing reaches
// WriteSettings after a failed step.
int RunExport(const GlobalOptions& options, const std::vector<std::string>& devices, bool all,
              const std::string& output, bool csv) {
  DeviceCommand command(options);
  // --csv wins over the file name: `site.json` with --csv is written as CSV, and `site.csv` needs
  // no flag.
  const bool as_csv = csv || EndsWith(output, ".csv");
  if (const int refused = CheckOutput(command.out(), output); refused != kExitOk) return refused;
  int code = command.Open();
  if (code != kExitOk) return code;

  std::vector<Selector> selectors;
  std::vector<std::optional<FoundDevice>> found;
  if (all) {
    // Every device that answers, in MAC order.
    std::vector<BatchItem> items;
    if ((code = SelectBatch(command, {}, true, &items)) != kExitOk) return code;
    for (const BatchItem& item : items) {
      // Both lists grow together, so index i names the same device in each; the batch already
      // holds the devices, so no Resolve is needed.
      selectors.push_back(MacSelector(item.device->entry.device_mac));
      found.push_back(item.device);
    }
  } else {
    for (const auto& t : devices) selectors.push_back(ParseSelector(t));
    if ((code = command.Resolve(selectors, &found)) != kExitOk) return code;
  }
  ExportResult result;
  if ((code = ReadRecords(command, selectors, found, &result)) != kExitOk) return code;
  // Writing needs only `result`, so the session is not held open during file output.
  command.session().Close();
  return WriteSettings(command.out(), result, output, as_csv);
}

class ExportCommand final : public Command {
 public:
  ExportCommand() : Command("export", "save devices' configuration records to a settings file") {}

  // CLI11 keeps references to these members and fills them while parsing, so this object must
  // outlive the parse.
  void AddOptions(CLI::App& app) override {
    app.add_option("devices", devices_, "devices (MAC, IP or alias)");
    app.add_flag("--all", all_, "every device that answers discovery, in MAC order");
    app.add_option("-o,--output", output_,
                   "the file (.json or .csv; default or -: stdout); only a regular file is "
                   "replaced, keeping its mode");
    app.add_flag("--csv", csv_, "write CSV");
  }
  int Run(const GlobalOptions& options) override {
    if (const int code = CheckBatchArguments("export", devices_, all_); code != kExitOk) {
      return code;
    }
    return RunExport(options, devices_, all_, output_, csv_);
  }

 private:
  std::vector<std::string> devices_;
  bool all_ = false;
  std::string output_;
  bool csv_ = false;
};

}  // namespace

std::unique_ptr<Command> MakeExportCommand() {
  return std::make_unique<ExportCommand>();
}

}  // namespace linkprobe::cli
