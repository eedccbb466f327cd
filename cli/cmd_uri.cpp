// `uri DEVICE TEXT`: the URI text a device uses.
#include <CLI/CLI.hpp>
#include <memory>

#include "cli/commands.h"
#include "cli/device_batch.h"
#include "cli/device_command.h"
#include "cli/fleet_run.h"
#include "cli/report.h"
#include "net/device_table.h"
#include "protocol/address_text.h"
#include "protocol/codepage.h"
#include "protocol/requests.h"

namespace linkprobe::cli {
namespace {

int RunUri(const GlobalOptions& options, const std::string& device, const std::string& uri) {
  DeviceCommand command(options);
  const Reporter& out = command.out();
  const BuiltRequest request = WriteUriRequest(uri, TextRule::kRefuse);
  if (!request.ok()) {
    return out.Fail(kExitUsage, RequestErrorText(request.error, "uri", URI_MAX_BYTES) +
                                    ", this one has " + std::to_string(ToDeviceBytes(uri).size()));
  }
  FoundDevice d;
  if (const int code = command.OpenOne(device, &d); code != kExitOk) return code;

  const RequestResult r =
      command.session().Request(d, request.packet.data(), false, command.timeout(), kResendEvery);
  if (r.outcome != Outcome::kDone) return OutcomeFailure(out, d, r.outcome, "URI write", options);
  out.Note(FormatMac(d.entry.device_mac) + ": URI written");
  if (out.as_json()) out.Print({{"ok", true}, {"result", "written"}, {"device", DeviceJson(d)}});
  return kExitOk;
}

// The same URI to several devices (or --all), --parallel at a time, then the summary table.
int RunUriMany(const GlobalOptions& options, const std::vector<std::string>& devices, bool all,
               const std::string& uri) {
  DeviceCommand command(options);
  const BuiltRequest request = WriteUriRequest(uri, TextRule::kRefuse);
  if (!request.ok()) {
    return command.out().Fail(kExitUsage, RequestErrorText(request.error, "uri", URI_MAX_BYTES) +
                                              ", this one has " +
                                              std::to_string(ToDeviceBytes(uri).size()));
  }
  std::vector<BatchItem> items;
  int code = command.Open();
  if (code == kExitOk) code = SelectBatch(command, devices, all, &items);
  if (code != kExitOk) return code;
  std::vector<RequestResult> writes;
  if ((code = RequestEach(command, FoundOf(items), request.packet.data(), false, kResendEvery,
                          &writes)) != kExitOk) {
    return code;
  }
  command.session().Close();
  std::size_t next = 0;
  for (BatchItem& item : items) {
    if (!item.device) continue;
    const RequestResult& r = writes[next++];
    if (r.outcome != Outcome::kDone) {
      FailItem(item, r.outcome, "URI write", options);
    } else {
      item.result = "written";
    }
  }
  return BatchSummary(command, items, "took the URI");
}

// `uri DEVICE... TEXT` or `uri --all TEXT`: the last positional is the URI.
class UriCommand final : public Command {
 public:
  UriCommand() : Command("uri", "write the URI that devices (or --all) use") {}

  void AddOptions(CLI::App& app) override {
    app.add_option("args", args_,
                   "the devices (each by its MAC, its IP address or its alias), then the URI "
                   "(at most 255 bytes)")
        ->required();
    app.add_flag("--all", all_, "every device that answers discovery, in MAC order");
  }
  int Run(const GlobalOptions& options) override {
    std::vector<std::string> devices = args_;
    const std::string text = devices.back();
    devices.pop_back();
    if (const int code = CheckBatchArguments("uri", devices, all_); code != kExitOk) return code;
    if (!IsBatch(devices, all_)) return RunUri(options, devices.front(), text);
    return RunUriMany(options, devices, all_, text);
  }

 private:
  std::vector<std::string> args_;
  bool all_ = false;
};

}  // namespace

std::unique_ptr<Command> MakeUriCommand() {
  return std::make_unique<UriCommand>();
}

}  // namespace linkprobe::cli
