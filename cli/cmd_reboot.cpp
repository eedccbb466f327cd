// `reboot`: restart a device.
#include "cli/commands.h"
#include "cli/device_command.h"
#include "cli/report.h"
#include "net/device_table.h"
#include "protocol/address_text.h"
#include "protocol/requests.h"

namespace linkprobe::cli {

int RunReboot(const GlobalOptions& options, const std::string& device) {
  DeviceCommand command(options);
  FoundDevice d;
  if (const int code = command.OpenOne(device, &d); code != kExitOk) return code;
  const Reporter& out = command.out();
  const RequestBytes request = RestartRequest();
  // Sent once: a repeat could restart the device twice.
  const RequestResult r = command.session().Request(d, request.data(), false, command.timeout());
  if (r.outcome != Outcome::kDone) return OutcomeFailure(out, d, r.outcome, "restart", options);
  out.Note(FormatMac(d.entry.device_mac) + ": restarting");
  if (out.as_json()) out.Print({{"ok", true}, {"result", "restarting"}, {"device", DeviceJson(d)}});
  return kExitOk;
}

}  // namespace linkprobe::cli
