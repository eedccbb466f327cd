// A configuration write that counts only when the device holds it: read, change the given
// fields, write, read back and compare. Used by `write` and by `apply`.
#pragma once

#include <string>
#include <vector>

#include "cli/device_command.h"
#include "cli/device_record.h"
#include "cli/report.h"
#include "cli/session.h"

namespace linkprobe::cli {

struct WriteReport {
  int code = kExitOk;
  // "written", "refused", "unverified", "no answer", "check failed", "invalid", or
  // "written, not verified" (kExitNotVerified) when the device acknowledged the write but
  // could not be read back.
  std::string result;
  Message message;
  DeviceConfig before{};
  DeviceConfig after{};        // the read-back record on success
  DeviceConfig wanted{};       // the record sent
  std::vector<Field> written;  // the fields the write changed, once it was acknowledged
};

WriteReport WriteVerified(DeviceCommand& command, const FoundDevice& d,
                          const ConfigChanges& changes);

// The same after the read: `before` is the record the device was just read to hold.
WriteReport WriteOver(DeviceCommand& command, const FoundDevice& d, const DeviceConfig& before,
                      const ConfigChanges& changes);

// WriteOver as the steps of one device in a fleet run: the write, then the read-back (once
// more when it differs), every request under `key`. The report is complete once Next has
// returned nothing.
class OverwriteSteps final : public DeviceSteps {
 public:
  OverwriteSteps(DeviceCommand& command, const FoundDevice& d, const DeviceConfig& before,
                 ConfigChanges changes, const PasswordKey& key);
  std::optional<StepRequest> Next(const RequestResult* last) override;
  const WriteReport& report() const { return report_; }

 private:
  enum class Stage { kStart, kWrite, kReadBack, kDone };
  std::optional<StepRequest> Finish();

  DeviceCommand& command_;
  FoundDevice device_;
  ConfigChanges changes_;
  PasswordKey key_;
  std::string who_;
  WriteReport report_;
  Stage stage_ = Stage::kStart;
  int read_backs_ = 0;
};

}  // namespace linkprobe::cli
