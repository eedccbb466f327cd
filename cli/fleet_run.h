// Requests to many devices at once for the device commands: a window of --parallel devices
// in flight, each request sealed under its own device's password, results in the order the
// devices were given whatever order their answers came in.
#pragma once

#include <functional>
#include <optional>
#include <vector>

#include "cli/device_command.h"
#include "cli/session.h"

namespace linkprobe::cli {

// A step request under `key`: the packet's command, argument and payload from `packet`.
StepRequest MakeStep(const uint8_t* packet, const PasswordKey& key, bool expect_config,
                     Clock::duration timeout,
                     std::optional<Clock::duration> resend_every = std::nullopt);

// One request per device, its result kept.
class OneRequest final : public DeviceSteps {
 public:
  explicit OneRequest(StepRequest step) : step_(std::move(step)) {}
  std::optional<StepRequest> Next(const RequestResult* last) override;
  const RequestResult& result() const { return result_; }

 private:
  StepRequest step_;
  RequestResult result_;
  bool sent_ = false;
};

// Runs `steps[i]` for `devices[i]` in the command's session, --parallel devices at a time.
void RunSteps(DeviceCommand& command, const std::vector<FoundDevice>& devices,
              const std::vector<DeviceSteps*>& steps);

// Each device's password key, in order. Returns kExitOk, or the code of a password that could
// not be had (already reported).
[[nodiscard]] int KeysFor(DeviceCommand& command, const std::vector<FoundDevice>& devices,
                          std::vector<PasswordKey>* keys);

// The same request (`packet`, repeated while unanswered when `resend_every` is given) to every
// device under its own password; the results in the order of `devices`.
[[nodiscard]] int RequestEach(DeviceCommand& command, const std::vector<FoundDevice>& devices,
                              const uint8_t* packet, bool expect_config,
                              std::optional<Clock::duration> resend_every,
                              std::vector<RequestResult>* results);

// A read of the configuration record of every device, repeated while unanswered.
[[nodiscard]] int ReadEach(DeviceCommand& command, const std::vector<FoundDevice>& devices,
                           std::vector<RequestResult>* results);

}  // namespace linkprobe::cli
