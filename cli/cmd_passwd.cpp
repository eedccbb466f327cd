// `passwd`: change a device's password, then prove the change with a read under the new one.
#include "cli/commands.h"
#include "cli/device_command.h"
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
// password) and checks it with a read sealed under the new password.
int WriteAndConfirm(DeviceCommand& command, const FoundDevice& d, const BuiltRequest& request,
                    const std::string& fresh_bytes) {
  const Reporter& out = command.out();
  const RequestResult r =
      command.session().Request(d, request.packet.data(), false, command.timeout());
  const std::string who = FormatMac(d.entry.device_mac) + ": ";
  if (r.outcome == Outcome::kNoAnswer) {
    return out.Fail(kExitNoAnswer,
                    who + "no answer to the password write within " + Seconds(command.options()) +
                        "; the password may or may not have changed",
                    json{{"result", "no answer"}});
  }
  if (r.outcome != Outcome::kDone && r.outcome != Outcome::kPasswordChanged) {
    return OutcomeFailure(out, d, r.outcome, "password write", command.options());
  }
  // The device seals its acknowledgement under the new password, so the acknowledgement
  // alone proves little: a read sealed under the new password must succeed.
  command.key().Update(fresh_bytes);
  const RequestResult check = command.ReadConfig(d);
  if (check.outcome != Outcome::kDone) {
    return out.Fail(check.outcome == Outcome::kNoAnswer ? kExitNoAnswer : kExitFailed,
                    who +
                        "the device acknowledged the password write, but a read with the new "
                        "password did not succeed",
                    json{{"result", "check failed"}});
  }
  out.Note(who + "password changed and confirmed");
  if (out.as_json()) out.Print({{"ok", true}, {"result", "changed"}, {"device", DeviceJson(d)}});
  return kExitOk;
}

}  // namespace

int RunPasswd(const GlobalOptions& options, const std::string& device,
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
  FoundDevice d;
  if ((code = command.ResolveOne(device, &d)) != kExitOk) return code;
  return WriteAndConfirm(command, d, request, fresh_bytes);
}

}  // namespace linkprobe::cli
