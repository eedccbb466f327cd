// Device commands on several devices (`read`, `uri`, `passwd`, `reboot`): the devices named on
// the command line or every device that answers (--all), each once, and the summary table and
// JSON document that end such a run, one row per device in the order chosen.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cli/device_command.h"
#include "cli/report.h"

namespace linkprobe::cli {

struct BatchItem {
  std::string text;  // the device as given on the command line (its MAC for --all)
  std::optional<FoundDevice> device;
  int code = kExitOk;
  std::string result;  // "read", "written", "refused", "no answer", ...
  std::string error;
  json extra = json::object();  // fields of the item's JSON result beyond the common ones
};

// Whether a command runs as a batch: --all, or more than one device.
inline bool IsBatch(const std::vector<std::string>& devices, bool all) {
  return all || devices.size() > 1;
}

// "NAME: --all or devices, not both" and "NAME: a device or --all is required".
int CheckBatchArguments(const std::string& name, const std::vector<std::string>& devices, bool all);

// The devices in the order given, each once (a second name of a device is noted and left out),
// a name without an answer as a "no answer" item; with `all` every device that answers within
// the time-out, in MAC order. Returns kExitOk, or the code of a failure that ends the command
// (reported).
int SelectBatch(DeviceCommand& command, const std::vector<std::string>& devices, bool all,
                std::vector<BatchItem>* items);

// The found devices of `items`, in order.
std::vector<FoundDevice> FoundOf(const std::vector<BatchItem>& items);

// The item's result from a request's failure, `what` naming the request ("read", ...).
void FailItem(BatchItem& item, Outcome outcome, const std::string& what,
              const GlobalOptions& options);

// The end of a batch: every failure noted, "N of M devices VERB", then the table (DEVICE MAC
// ALIAS RESULT) or the JSON document {ok, exit, table_full, results}. The exit code: a
// refusal or failed check first, then no answer.
int BatchSummary(DeviceCommand& command, const std::vector<BatchItem>& items,
                 const std::string& verb);

}  // namespace linkprobe::cli
