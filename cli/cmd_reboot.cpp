// `reboot`: restart a device, and with --wait read it until a sealed answer proves it is back.
#include <CLI/CLI.hpp>
#include <cstdlib>
#include <memory>
#include <optional>
#include <sstream>

#include "cli/commands.h"
#include "cli/device_batch.h"
#include "cli/device_command.h"
#include "cli/fleet_run.h"
#include "cli/report.h"
#include "net/device_table.h"
#include "protocol/address_text.h"
#include "protocol/requests.h"

namespace linkprobe::cli {
namespace {

// After the acknowledged restart, reads of the configuration (sealed under the device's
// password) once a second until one verifies or `wait_seconds` pass. A discovery answer is
// unsealed, so a replayed or forged one would say "back" for a device that is still
// restarting; only a verified read proves the device runs and holds its password. The time
// back counts from the restart request, which the device cannot have acted on any earlier,
// to the verified answer, exact to within the one-second resend period.
int WaitUntilBack(DeviceCommand& command, const FoundDevice& d, Clock::time_point requested,
                  double wait_seconds) {
  Session& session = command.session();
  const Reporter& out = command.out();
  const auto wait =
      std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(wait_seconds));
  const Clock::time_point deadline = requested + wait;
  const RequestBytes read = ReadConfigRequest();
  RequestResult r;
  while (Clock::now() < deadline) {
    r = session.Request(d, read.data(), true, deadline - Clock::now(), kResendEvery);
    // A refusal or a failed check ends a request only at its time-out, which is the deadline.
    if (r.outcome == Outcome::kDone || r.outcome == Outcome::kNotSent) break;
  }
  session.Close();

  const std::string who = FormatMac(d.entry.device_mac) + ": ";
  std::ostringstream limit;
  limit << wait_seconds << " s";
  if (r.outcome != Outcome::kDone) {
    std::string why =
        "did not answer a verified read within " + limit.str() + " of the restart request";
    if (r.outcome == Outcome::kRefused || r.outcome == Outcome::kUnverified) {
      why +=
          " (the last answer: " + FailureOf(r.outcome, "", "read", command.options()).result + ")";
    }
    return out.Fail(kExitNoAnswer, who + "restarted, but " + why,
                    json{{"result", "not back"}, {"device", DeviceJson(d)}});
  }
  FoundDevice now = d;
  now.entry.ip_text = FormatIp(r.config->device_ip);
  const double seconds =
      std::chrono::duration<double>(r.sent_at + r.round_trip - requested).count();
  std::ostringstream text;
  text.precision(3);
  text << who << "back " << seconds << " s after the restart request (a verified read), as "
       << Describe(now);
  out.Note(text.str());
  if (out.as_json()) {
    out.Print(
        {{"ok", true}, {"result", "back"}, {"device", DeviceJson(now)}, {"seconds", seconds}});
  }
  return kExitOk;
}

// With `wait_seconds`, waits until a sealed read from the device verifies (kExitNoAnswer if not).
int RunReboot(const GlobalOptions& options, const std::string& device,
              std::optional<double> wait_seconds) {
  DeviceCommand command(options);
  FoundDevice d;
  if (const int code = command.OpenOne(device, &d); code != kExitOk) return code;
  const Reporter& out = command.out();
  const RequestBytes request = RestartRequest();
  // Sent once: a repeat could restart the device twice.
  const RequestResult r = command.session().Request(d, request.data(), false, command.timeout());
  if (r.outcome != Outcome::kDone) return OutcomeFailure(out, d, r.outcome, "restart", options);
  out.Note(FormatMac(d.entry.device_mac) + ": restarting");
  if (wait_seconds) return WaitUntilBack(command, d, r.sent_at, *wait_seconds);
  if (out.as_json()) out.Print({{"ok", true}, {"result", "restarting"}, {"device", DeviceJson(d)}});
  return kExitOk;
}

// One device of a batch: the restart sent once, then with a wait reads under its password
// until one verifies or the wait has passed since the restart request.
class RebootSteps final : public DeviceSteps {
 public:
  RebootSteps(DeviceCommand& command, BatchItem& item, const PasswordKey& key,
              std::optional<double> wait_seconds)
      : command_(command), item_(item), key_(key), wait_seconds_(wait_seconds) {}

  std::optional<StepRequest> Next(const RequestResult* last) override {
    if (last == nullptr) {
      const RequestBytes request = RestartRequest();
      // Sent once: a repeat could restart the device twice.
      return MakeStep(request.data(), key_, false, command_.timeout());
    }
    if (!waiting_) {
      if (last->outcome != Outcome::kDone) {
        FailItem(item_, last->outcome, "restart", command_.options());
        return std::nullopt;
      }
      item_.result = "restarting";
      if (!wait_seconds_) return std::nullopt;
      waiting_ = true;
      requested_ = last->sent_at;
      deadline_ = requested_ + std::chrono::duration_cast<Clock::duration>(
                                   std::chrono::duration<double>(*wait_seconds_));
      return ReadUntilDeadline();
    }
    if (last->outcome == Outcome::kDone) {
      const double seconds =
          std::chrono::duration<double>(last->sent_at + last->round_trip - requested_).count();
      item_.result = "back";
      item_.extra["seconds"] = seconds;
      return std::nullopt;
    }
    // A refusal or a failed check ends a read only at its time-out, which is the deadline.
    if (last->outcome != Outcome::kNotSent && Clock::now() < deadline_) return ReadUntilDeadline();
    std::ostringstream limit;
    limit << *wait_seconds_ << " s";
    item_.code = kExitNoAnswer;
    item_.result = "not back";
    item_.error = FormatMac(item_.device->entry.device_mac) +
                  ": restarted, but did not answer a verified read within " + limit.str() +
                  " of the restart request";
    return std::nullopt;
  }

 private:
  std::optional<StepRequest> ReadUntilDeadline() {
    const RequestBytes read = ReadConfigRequest();
    return MakeStep(read.data(), key_, true, deadline_ - Clock::now(), kResendEvery);
  }

  DeviceCommand& command_;
  BatchItem& item_;
  PasswordKey key_;
  std::optional<double> wait_seconds_;
  bool waiting_ = false;
  Clock::time_point requested_{};
  Clock::time_point deadline_{};
};

// Several devices (or --all), --parallel at a time, then the summary table.
int RunRebootMany(const GlobalOptions& options, const std::vector<std::string>& devices, bool all,
                  std::optional<double> wait_seconds) {
  DeviceCommand command(options);
  std::vector<BatchItem> items;
  int code = command.Open();
  if (code == kExitOk) code = SelectBatch(command, devices, all, &items);
  if (code != kExitOk) return code;
  std::vector<std::unique_ptr<RebootSteps>> owned;
  std::vector<FoundDevice> found;
  std::vector<DeviceSteps*> steps;
  for (BatchItem& item : items) {
    if (!item.device) continue;
    PasswordKey key{};
    if ((code = command.KeyFor(item.device->entry.device_mac, &key)) != kExitOk) return code;
    owned.push_back(std::make_unique<RebootSteps>(command, item, key, wait_seconds));
    found.push_back(*item.device);
    steps.push_back(owned.back().get());
  }
  RunSteps(command, found, steps);
  command.session().Close();
  return BatchSummary(command, items, wait_seconds ? "came back" : "are restarting");
}

// reboot --wait without SECONDS.
constexpr double kRebootWaitDefault = 60;

// `reboot DEVICE... [--wait [SECONDS]]` or `reboot --all`. "--wait DEVICE" takes the device
// for the seconds, so a value that is no number there is a device and the wait is the default.
class RebootCommand final : public Command {
 public:
  RebootCommand() : Command("reboot", "restart devices (or --all)") {}

  void AddOptions(CLI::App& app) override {
    app.add_option("devices", devices_,
                   "the devices: each by its MAC, its IP address or its alias (required, or "
                   "--all)");
    app.add_flag("--all", all_, "every device that answers discovery, in MAC order");
    wait_option_ =
        app.add_option("--wait", wait_,
                       "then wait until a read sealed under its password verifies, at most SECONDS "
                       "(default " +
                           std::to_string(static_cast<int>(kRebootWaitDefault)) +
                           "), and say how long it took; exit 3 when it does not come back")
            ->type_name("[SECONDS]")
            ->expected(0, 1);
  }
  int Run(const GlobalOptions& options) override {
    std::optional<double> wait;
    if (wait_option_->count() > 0) {
      wait = kRebootWaitDefault;
      if (!wait_.empty()) {
        char* end = nullptr;
        const double value = std::strtod(wait_.c_str(), &end);
        if (end != nullptr && *end == '\0' && value > 0 && value <= 86400) {
          wait = value;
        } else if (devices_.empty() && !all_) {
          devices_.push_back(wait_);
        } else {
          return UsageError("reboot: --wait: \"" + wait_ + "\" is no number of seconds (0..86400)");
        }
      }
    }
    if (devices_.empty() && !all_) return UsageError("reboot: a device is required");
    if (const int code = CheckBatchArguments("reboot", devices_, all_); code != kExitOk) {
      return code;
    }
    if (!IsBatch(devices_, all_)) return RunReboot(options, devices_.front(), wait);
    return RunRebootMany(options, devices_, all_, wait);
  }

 private:
  std::vector<std::string> devices_;
  bool all_ = false;
  std::string wait_;
  CLI::Option* wait_option_ = nullptr;
};

}  // namespace

std::unique_ptr<Command> MakeRebootCommand() {
  return std::make_unique<RebootCommand>();
}

}  // namespace linkprobe::cli
