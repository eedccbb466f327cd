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
  OverwriteSteps steps(command, d, before, changes, command.key().ReadKey());
  command.session().RunFleet({d}, {&steps}, 1);
  return steps.report();
}

OverwriteSteps::OverwriteSteps(DeviceCommand& command, const FoundDevice& d,
                               const DeviceConfig& before, ConfigChanges changes,
                               const PasswordKey& key)
    : command_(command),
      device_(d),
      changes_(std::move(changes)),
      key_(key),
      who_(FormatMac(d.entry.device_mac) + ": ") {
  report_.before = before;
}

std::optional<StepRequest> OverwriteSteps::Finish() {
  stage_ = Stage::kDone;
  return std::nullopt;
}

std::optional<StepRequest> OverwriteSteps::Next(const RequestResult* last) {
  auto failed = [&](Outcome outcome, const std::string& what) {
    Failure f = FailureOf(outcome, who_, what, command_.options());
    report_.code = f.code;
    report_.result = std::move(f.result);
    report_.message = std::move(f.message);
    return Finish();
  };
  const RequestBytes read = ReadConfigRequest();
  switch (stage_) {
    case Stage::kStart: {
      DeviceConfig wanted = report_.before;
      std::string error;
      if (!ApplyChanges(wanted, changes_, &error)) {
        report_.code = kExitUsage;
        report_.result = "invalid";
        report_.message = who_ + error;
        return Finish();
      }
      // The request carries zeros after the alias's terminator, whatever the device sent;
      // the record compared with the read-back is the one that went out.
      const RequestBytes request = WriteConfigRequest(wanted);
      std::memcpy(&wanted, PacketPayload(request.data()), sizeof wanted);
      report_.wanted = wanted;
      stage_ = Stage::kWrite;
      StepRequest step;
      std::memcpy(step.packet.data(), request.data(), PACKET_SIZE);
      step.key = key_;
      step.timeout = command_.timeout();
      step.resend_every = kResendEvery;
      return step;
    }
    case Stage::kWrite:
      if (last == nullptr || last->outcome != Outcome::kDone) {
        return failed(last ? last->outcome : Outcome::kNoAnswer, "write");
      }
      report_.written = DifferentFields(report_.before, report_.wanted);
      break;
    case Stage::kReadBack: {
      if (last == nullptr || last->outcome != Outcome::kDone) {
        // The acknowledgement was sealed: the device took the write, but what it holds now
        // is unknown.
        const Failure f = FailureOf(last ? last->outcome : Outcome::kNoAnswer, "", "read-back",
                                    command_.options());
        report_.code = kExitNotVerified;
        report_.result = "written, not verified";
        report_.message =
            who_ + "written (the device acknowledged it), not verified: " + f.message.text;
        return Finish();
      }
      report_.after = *last->config;
      const std::vector<Field> differ = DifferentFields(report_.wanted, report_.after);
      if (differ.empty()) {
        report_.result = "written";
        return Finish();
      }
      // A record that differs is read once more: a late answer to the first read may have
      // been taken for the read-back.
      if (read_backs_ >= 2) {
        report_.code = kExitFailed;
        report_.result = "check failed";
        report_.message = {who_ + "the record read back differs from the one written:",
                           DifferenceList(report_.wanted, report_.after, differ)};
        return Finish();
      }
      break;
    }
    case Stage::kDone:
      return std::nullopt;
  }
  stage_ = Stage::kReadBack;
  ++read_backs_;
  StepRequest step;
  std::memcpy(step.packet.data(), read.data(), PACKET_SIZE);
  step.key = key_;
  step.expect_config = true;
  step.timeout = command_.timeout();
  step.resend_every = kResendEvery;
  return step;
}

}  // namespace linkprobe::cli
