// `passwd`: change a device's password, then prove the change with a read under the new one.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <memory>

#include "cli/commands.h"
#include "cli/device_batch.h"
#include "cli/device_command.h"
#include "cli/fleet_run.h"
#include "cli/password.h"
#include "cli/report.h"
#include "net/device_table.h"
#include "protocol/address_text.h"
#include "protocol/codepage.h"
#include "protocol/requests.h"

namespace linkprobe::cli {
namespace {

// The new password from `file`, or typed twice on the terminal.
int ReadNewPassword(const Reporter& out, const std::string& file, std::string* fresh) {
  if (!file.empty()) {
    std::string error;
    if (!ReadPasswordFile(file, fresh, &error)) return out.Fail(kExitUsage, error);
    return kExitOk;
  }
  auto first = PromptPassword("New device password: ");
  if (!first) {
    return out.Fail(kExitUsage,
                    "passwd: the new password is read from the terminal (stdin is none) or "
                    "from --new-password-file");
  }
  auto second = PromptPassword("New device password again: ");
  if (!second || *second != *first) {
    return out.Fail(kExitUsage, "passwd: the two passwords entered differ");
  }
  *fresh = std::move(*first);
  return kExitOk;
}

// Sends the password write once (a repeat would reach a device that already holds the new
// password), then proves which password the device holds with reads sealed under the new one
// and, when that fails, the old one. Neither the acknowledgement (sealed under the new
// password, so it cannot be checked) nor a refusal (unsealed, anybody can send one) nor
// silence settles it alone.
int WriteAndConfirm(DeviceCommand& command, const FoundDevice& d, const BuiltRequest& request,
                    const std::string& fresh_bytes) {
  const Reporter& out = command.out();
  const GlobalOptions& options = command.options();
  // The key is the password's first 16 bytes up to a NUL: text that gives the same key.
  const PasswordKey old_key = command.key().ReadKey();
  const std::string old_bytes(reinterpret_cast<const char*>(old_key.data()),
                              std::find(old_key.begin(), old_key.end(), 0) - old_key.begin());
  const RequestResult r =
      command.session().Request(d, request.packet.data(), false, command.timeout());
  const std::string who = FormatMac(d.entry.device_mac) + ": ";
  const bool acknowledged = r.outcome == Outcome::kDone || r.outcome == Outcome::kPasswordChanged;
  const Failure write_failure = FailureOf(r.outcome, "", "password write", options);
  if (!acknowledged) {
    out.Note(who + write_failure.message.text +
             "; the outcome is unclear: checking which password the device holds");
  }

  command.key().Update(fresh_bytes);
  const RequestResult with_new = command.ReadConfig(d);
  if (with_new.outcome == Outcome::kDone) {
    out.Note(who + "password changed and confirmed by a read under the new password");
    if (out.as_json()) {
      json doc{{"ok", true}, {"result", "changed"}, {"device", DeviceJson(d)}};
      if (!acknowledged) doc["write"] = write_failure.result;
      out.Print(doc);
    }
    return kExitOk;
  }

  if (acknowledged) {
    out.Note(who +
             "the device acknowledged the password write, but a read under the new password "
             "did not succeed; the outcome is unclear: checking the old password");
  }
  command.key().Update(old_bytes);
  const RequestResult with_old = command.ReadConfig(d);
  if (with_old.outcome == Outcome::kDone) {
    const std::string why = acknowledged ? "the device acknowledged the password write, but "
                                         : write_failure.message.text + ", and ";
    return out.Fail(
        acknowledged ? kExitFailed : write_failure.code,
        who + why + "a read under the old password succeeds: the old password still holds",
        json{{"result", "unchanged"},
             {"write", acknowledged ? "acknowledged" : write_failure.result}});
  }
  const bool silent =
      with_new.outcome == Outcome::kNoAnswer && with_old.outcome == Outcome::kNoAnswer;
  return out.Fail(silent ? kExitNoAnswer : kExitFailed,
                  who +
                      "neither the new nor the old password opens a read now; which password "
                      "the device holds is unknown",
                  json{{"result", "unknown"}});
}

// One device of a batch, as WriteAndConfirm does it: the write sent once under the device's
// password, then reads under the new password and, when that fails, the old one, each
// read's answers opened under the key it was sealed with.
class PasswdSteps final : public DeviceSteps {
 public:
  PasswdSteps(DeviceCommand& command, BatchItem& item, const uint8_t* write,
              const PasswordKey& old_key, const PasswordKey& new_key)
      : command_(command), item_(item), write_(write), old_key_(old_key), new_key_(new_key) {}

  std::optional<StepRequest> Next(const RequestResult* last) override {
    const RequestBytes read = ReadConfigRequest();
    switch (stage_) {
      case Stage::kWrite:
        if (last == nullptr) return MakeStep(write_, old_key_, false, command_.timeout());
        acknowledged_ =
            last->outcome == Outcome::kDone || last->outcome == Outcome::kPasswordChanged;
        write_failure_ = FailureOf(last->outcome, "", "password write", command_.options());
        stage_ = Stage::kReadNew;
        return MakeStep(read.data(), new_key_, true, command_.timeout(), kResendEvery);
      case Stage::kReadNew:
        if (last->outcome == Outcome::kDone) {
          item_.result = "changed";
          if (!acknowledged_) item_.extra["write"] = write_failure_.result;
          stage_ = Stage::kDone;
          return std::nullopt;
        }
        new_outcome_ = last->outcome;
        stage_ = Stage::kReadOld;
        return MakeStep(read.data(), old_key_, true, command_.timeout(), kResendEvery);
      case Stage::kReadOld: {
        stage_ = Stage::kDone;
        const std::string who = FormatMac(item_.device->entry.device_mac) + ": ";
        if (last->outcome == Outcome::kDone) {
          item_.code = acknowledged_ ? kExitFailed : write_failure_.code;
          item_.result = "unchanged";
          item_.extra["write"] = acknowledged_ ? "acknowledged" : write_failure_.result;
          item_.error = who +
                        (acknowledged_ ? "the device acknowledged the password write, but "
                                       : write_failure_.message.text + ", and ") +
                        "a read under the old password succeeds: the old password still holds";
          return std::nullopt;
        }
        const bool silent =
            new_outcome_ == Outcome::kNoAnswer && last->outcome == Outcome::kNoAnswer;
        item_.code = silent ? kExitNoAnswer : kExitFailed;
        item_.result = "unknown";
        item_.error = who +
                      "neither the new nor the old password opens a read now; which password "
                      "the device holds is unknown";
        return std::nullopt;
      }
      case Stage::kDone:
        break;
    }
    return std::nullopt;
  }

 private:
  enum class Stage { kWrite, kReadNew, kReadOld, kDone };
  DeviceCommand& command_;
  BatchItem& item_;
  const uint8_t* write_;
  PasswordKey old_key_;
  PasswordKey new_key_;
  Stage stage_ = Stage::kWrite;
  bool acknowledged_ = false;
  Failure write_failure_;
  Outcome new_outcome_ = Outcome::kNoAnswer;
};

// The new password to several devices (or --all), --parallel at a time, each proven by a read
// under it; then the summary table.
int ChangeMany(DeviceCommand& command, const std::vector<std::string>& devices, bool all,
               const BuiltRequest& request, const std::string& fresh_bytes) {
  std::vector<BatchItem> items;
  if (const int code = SelectBatch(command, devices, all, &items); code != kExitOk) return code;
  const PasswordKey new_key = PasswordKeyFromText(fresh_bytes);
  std::vector<std::unique_ptr<PasswdSteps>> owned;
  std::vector<FoundDevice> found;
  std::vector<DeviceSteps*> steps;
  for (BatchItem& item : items) {
    if (!item.device) continue;
    PasswordKey old_key{};
    if (const int code = command.KeyFor(item.device->entry.device_mac, &old_key); code != kExitOk) {
      return code;
    }
    owned.push_back(
        std::make_unique<PasswdSteps>(command, item, request.packet.data(), old_key, new_key));
    found.push_back(*item.device);
    steps.push_back(owned.back().get());
  }
  RunSteps(command, found, steps);
  command.session().Close();
  return BatchSummary(command, items, "took the new password");
}

int RunPasswd(const GlobalOptions& options, const std::vector<std::string>& devices, bool all,
              const std::string& new_password_file) {
  DeviceCommand command(options);
  const Reporter& out = command.out();
  // The current password first, then the new one.
  int code = command.ReadPassword();
  if (code != kExitOk) return code;
  std::string fresh;
  if ((code = ReadNewPassword(out, new_password_file, &fresh)) != kExitOk) return code;
  const BuiltRequest request = SetPasswordRequest(fresh, TextRule::kRefuse);
  if (!request.ok()) {
    return out.Fail(kExitUsage, RequestErrorText(request.error, "passwd: the new password",
                                                 PASSWORD_MAX_BYTES));
  }
  const std::string fresh_bytes = ToDeviceBytes(fresh);

  if ((code = command.MakeSession()) != kExitOk) return code;
  if ((code = command.OpenSession()) != kExitOk) return code;
  if (IsBatch(devices, all)) return ChangeMany(command, devices, all, request, fresh_bytes);
  FoundDevice d;
  if ((code = command.ResolveOne(devices.front(), &d)) != kExitOk) return code;
  return WriteAndConfirm(command, d, request, fresh_bytes);
}

class PasswdCommand final : public Command {
 public:
  PasswdCommand()
      : Command("passwd",
                "change the password of devices (or --all; the new one is typed twice without "
                "echo)") {}

  void AddOptions(CLI::App& app) override {
    app.add_option("devices", devices_,
                   "the devices: each by its MAC, its IP address or its alias");
    app.add_flag("--all", all_, "every device that answers discovery, in MAC order");
    app.add_option("--new-password-file", new_password_file_,
                   "read the new password from the first line of this file");
  }
  int Run(const GlobalOptions& options) override {
    if (const int code = CheckBatchArguments("passwd", devices_, all_); code != kExitOk) {
      return code;
    }
    return RunPasswd(options, devices_, all_, new_password_file_);
  }

 private:
  std::vector<std::string> devices_;
  bool all_ = false;
  std::string new_password_file_;
};

}  // namespace

std::unique_ptr<Command> MakePasswdCommand() {
  return std::make_unique<PasswdCommand>();
}

}  // namespace linkprobe::cli
