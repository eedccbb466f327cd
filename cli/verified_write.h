// A configuration write that counts only when the device holds it: read, change the given
// fields, write, read back and compare. Used by `write` and by `apply`.
#pragma once

#include <string>

#include "cli/device_command.h"
#include "cli/device_record.h"
#include "cli/report.h"

namespace linkprobe::cli {

struct WriteReport {
  int code = kExitOk;
  std::string result;  // "written", "refused", "unverified", "no answer", "check failed"
  Message message;
  DeviceConfig before{};
  DeviceConfig after{};  // the read-back record on success
};

WriteReport WriteVerified(DeviceCommand& command, const FoundDevice& d,
                          const ConfigChanges& changes);

// The same after the read: `before` is the record the device was just read to hold.
WriteReport WriteOver(DeviceCommand& command, const FoundDevice& d, const DeviceConfig& before,
                      const ConfigChanges& changes);

}  // namespace linkprobe::cli
