// `uri DEVICE TEXT`: the URI text a device uses.
#include <CLI/CLI.hpp>
#include <memory>

#include "cli/commands.h"
#include "cli/device_command.h"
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

class UriCommand final : public Command {
 public:
  UriCommand() : Command("uri", "write the URI that a device uses") {}

  void AddOptions(CLI::App& app) override {
    app.add_option("device", device_, kDeviceHelp)->required();
    app.add_option("text", text_, "the URI (at most 255 bytes)")->required();
  }
  int Run(const GlobalOptions& options) override { return RunUri(options, device_, text_); }

 private:
  std::string device_;
  std::string text_;
};

}  // namespace

std::unique_ptr<Command> MakeUriCommand() {
  return std::make_unique<UriCommand>();
}

}  // namespace linkprobe::cli
