// A configuration write that counts only when the device holds it: read, change the given
// fields, write, read back and compare. Used by `write` and by `apply`.
#pragma once

#include <string>
#include <vector>

#include "cli/device_command.h"
#include "cli/device_record.h"
#include "cli/report.h"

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

}  // namespace linkprobe::cli
