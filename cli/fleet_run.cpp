// Requests to many devices at once, each under its own password.
#include "cli/fleet_run.h"

#include <cstring>

#include "protocol/requests.h"

namespace linkprobe::cli {

StepRequest MakeStep(const uint8_t* packet, const PasswordKey& key, bool expect_config,
                     Clock::duration timeout, std::optional<Clock::duration> resend_every) {
  StepRequest step;
  std::memcpy(step.packet.data(), packet, PACKET_SIZE);
  step.key = key;
  step.expect_config = expect_config;
  step.timeout = timeout;
  step.resend_every = resend_every;
  return step;
}

std::optional<StepRequest> OneRequest::Next(const RequestResult* last) {
  if (last != nullptr) result_ = *last;
  if (sent_) return std::nullopt;
  sent_ = true;
  return step_;
}

void RunSteps(DeviceCommand& command, const std::vector<FoundDevice>& devices,
              const std::vector<DeviceSteps*>& steps) {
  command.session().RunFleet(devices, steps, static_cast<std::size_t>(command.options().parallel));
}

int KeysFor(DeviceCommand& command, const std::vector<FoundDevice>& devices,
            std::vector<PasswordKey>* keys) {
  keys->assign(devices.size(), PasswordKey{});
  for (std::size_t i = 0; i < devices.size(); ++i) {
    if (const int code = command.KeyFor(devices[i].entry.device_mac, &(*keys)[i]);
        code != kExitOk) {
      return code;
    }
  }
  return kExitOk;
}

int RequestEach(DeviceCommand& command, const std::vector<FoundDevice>& devices,
                const uint8_t* packet, bool expect_config,
                std::optional<Clock::duration> resend_every, std::vector<RequestResult>* results) {
  std::vector<PasswordKey> keys;
  if (const int code = KeysFor(command, devices, &keys); code != kExitOk) return code;
  std::vector<OneRequest> requests;
  requests.reserve(devices.size());
  std::vector<DeviceSteps*> steps;
  for (std::size_t i = 0; i < devices.size(); ++i) {
    requests.emplace_back(
        MakeStep(packet, keys[i], expect_config, command.timeout(), resend_every));
    steps.push_back(&requests.back());
  }
  RunSteps(command, devices, steps);
  results->clear();
  for (const OneRequest& r : requests) results->push_back(r.result());
  return kExitOk;
}

int ReadEach(DeviceCommand& command, const std::vector<FoundDevice>& devices,
             std::vector<RequestResult>* results) {
  const RequestBytes request = ReadConfigRequest();
  return RequestEach(command, devices, request.data(), true, kResendEvery, results);
}

}  // namespace linkprobe::cli
