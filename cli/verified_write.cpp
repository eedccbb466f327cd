// Read, change, write, read back and compare.
#include "cli/verified_write.h"
#include "protocol/address_text.h"

#include <cstring>
#include <vector>

#include "cli/report.h"
#include "net/device_table.h"
#include "protocol/requests.h"

namespace linkprobe::cli {
namespace {

// The fields that differ, one line each, for the message.
std::vector<std::string> DifferenceList(const DeviceConfig& wanted, const DeviceConfig& held,
                                        const std::vector<Field>& differ) {
  std::vector<std::string> list;
  for (Field f : differ) {
    list.push_back(std::string(FieldName(f)) + ": wrote \"" + FieldText(wanted, f) +
                   "\", device holds \"" + FieldText(held, f) + "\"");
  }
  return list;
}

}  // namespace

WriteReport WriteVerified(DeviceCommand& command, const FoundDevice& d,
                          const ConfigChanges& changes) {
  RequestResult read = command.ReadConfig(d);
  if (read.outcome != Outcome::kDone) {
    WriteReport report;
    Failure f =
        FailureOf(read.outcome, FormatMac(d.entry.device_mac) + ": ", "read", command.options());
    report.code = f.code;
    report.result = std::move(f.result);
    report.message = std::move(f.message);
    return report;
  }
  return WriteOver(command, d, *read.config, changes);
}

WriteReport WriteOver(DeviceCommand& command, const FoundDevice& d, const DeviceConfig& before,
                      const ConfigChanges& changes) {
  WriteReport report;
  const std::string who = FormatMac(d.entry.device_mac) + ": ";
  auto failed = [&](Outcome outcome, const std::string& what) {
    Failure f = FailureOf(outcome, who, what, command.options());
    report.code = f.code;
    report.result = std::move(f.result);
    report.message = std::move(f.message);
    return report;
  };
  report.before = before;

  DeviceConfig wanted = report.before;
  std::string error;
  if (!ApplyChanges(wanted, changes, &error)) {
    report.code = kExitUsage;
    report.result = "invalid";
    report.message = who + error;
    return report;
  }
  // The request carries zeros after the alias's terminator, whatever the device sent; the
  // record compared with the read-back is the one that went out.
  const RequestBytes request = WriteConfigRequest(wanted);
  std::memcpy(&wanted, PacketPayload(request.data()), sizeof wanted);
  RequestResult written =
      command.session().Request(d, request.data(), false, command.timeout(), kResendEvery);
  report.wanted = wanted;
  if (written.outcome != Outcome::kDone) return failed(written.outcome, "write");
  report.written = DifferentFields(before, wanted);

  // A record that differs is read once more: a late answer to the first read may have been
  // taken for the read-back.
  std::vector<Field> differ;
  for (int attempt = 0; attempt < 2; ++attempt) {
    RequestResult back = command.ReadConfig(d);
    if (back.outcome != Outcome::kDone) {
      // The acknowledgement was sealed: the device took the write, but what it holds now
      // is unknown.
      const Failure f = FailureOf(back.outcome, "", "read-back", command.options());
      report.code = kExitNotVerified;
      report.result = "written, not verified";
      report.message =
          who + "written (the device acknowledged it), not verified: " + f.message.text;
      return report;
    }
    report.after = *back.config;
    differ = DifferentFields(wanted, report.after);
    if (differ.empty()) break;
  }
  if (!differ.empty()) {
    report.code = kExitFailed;
    report.result = "check failed";
    report.message = {who + "the record read back differs from the one written:",
                      DifferenceList(wanted, report.after, differ)};
    return report;
  }
  report.result = "written";
  return report;
}

}  // namespace linkprobe::cli
