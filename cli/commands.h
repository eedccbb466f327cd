// The subcommands of linkprobe-cli, one cmd_*.cpp file each (or a small group). Each returns
// the process exit code.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cli/device_record.h"
#include "cli/interfaces.h"

namespace linkprobe::cli {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;    // refused, check failed, unverifiable answer
inline constexpr int kExitUsage = 2;     // usage error
inline constexpr int kExitNoAnswer = 3;  // no answer within the time-out
// A device took a write (its sealed acknowledgement came) but could not be read back, so
// what it holds now is not known.
inline constexpr int kExitNotVerified = 4;

struct GlobalOptions {
  Addressing addressing;
  double timeout_seconds = 3.0;
  bool json = false;
  std::string password_file;
  std::string credentials_file;  // passwords per device; the single password is the fallback
};

int RunInterfaces(const GlobalOptions& options);
int RunDiscover(const GlobalOptions& options, bool csv);
// discover --watch: until SIGINT or SIGTERM, or for `for_seconds`.
int RunWatch(const GlobalOptions& options, std::optional<double> for_seconds);
int RunRead(const GlobalOptions& options, const std::string& device);
// Refuses (exit 1, nothing written) when the changed record fails the checks of `apply`,
// unless `force`.
int RunWrite(const GlobalOptions& options, const std::string& device, const ConfigChanges& changes,
             bool force = false);
int RunUri(const GlobalOptions& options, const std::string& device, const std::string& uri);
int RunPasswd(const GlobalOptions& options, const std::string& device,
              const std::string& new_password_file);
// With `wait_seconds`, waits until a sealed read from the device verifies (kExitNoAnswer if not).
int RunReboot(const GlobalOptions& options, const std::string& device,
              std::optional<double> wait_seconds = std::nullopt);
int RunUpload(const GlobalOptions& options, const std::string& device,
              const std::optional<std::string>& file, const std::string& retry_after);
// One page file to several devices in turn (`all`: every device that answers discovery), with
// a summary; kExitOk only when every device took it.
int RunUploadMany(const GlobalOptions& options, const std::string& file,
                  const std::vector<std::string>& devices, bool all,
                  const std::string& retry_after);
int RunExport(const GlobalOptions& options, const std::vector<std::string>& devices,
              const std::string& output, bool csv);
struct ApplyFlags {
  bool csv = false;
  bool dry_run = false;  // read, check and print the plan; write nothing
  bool force = false;    // write despite problems the checks found
};
int RunApply(const GlobalOptions& options, const std::string& file, const ApplyFlags& flags);
// A settings file giving the devices (all that answer, or the selected ones) consecutive
// addresses from `range` ("FIRST-LAST") in MAC order, every other field as read.
int RunPlanIps(const GlobalOptions& options, const std::string& range,
               const std::vector<std::string>& devices, const std::string& output, bool csv);

}  // namespace linkprobe::cli
