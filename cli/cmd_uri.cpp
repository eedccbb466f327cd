// `uri`: the URI text a device uses.
#include "cli/commands.h"
#include "cli/device_command.h"
#include "cli/report.h"
#include "net/device_table.h"
#include "protocol/address_text.h"
#include "protocol/codepage.h"
#include "protocol/requests.h"

namespace linkprobe::cli {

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

}  // namespace linkprobe::cli
