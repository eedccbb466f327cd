// `reboot`: restart a device, and with --wait follow discovery until it answers again.
#include <memory>
#include <sstream>

#include "cli/commands.h"
#include "cli/device_command.h"
#include "cli/report.h"
#include "net/device_table.h"
#include "protocol/address_text.h"
#include "protocol/requests.h"

namespace linkprobe::cli {
namespace {

// Notes when the device with `mac` answers a discovery request, on any endpoint.
class BackHook final : public net::DeviceTableObserver {
 public:
  BackHook(const net::DeviceTable& table, std::size_t core, const MacAddress& mac)
      : table_(table), core_(core), mac_(mac) {}
  void RowAdded(int) override {}
  void ColumnChanged(int, int, const std::string&) override {}
  void AllRemoved() override {}
  void RowHeard(int row) override {
    if (!heard_ && table_.row(row).device_mac == mac_) {
      heard_ = true;
      row_ = row;
      at_ = Clock::now();
    }
  }
  bool heard() const { return heard_; }
  std::size_t core() const { return core_; }
  int row() const { return row_; }
  Clock::time_point at() const { return at_; }

 private:
  const net::DeviceTable& table_;
  const std::size_t core_;
  const MacAddress mac_;
  bool heard_ = false;
  int row_ = -1;
  Clock::time_point at_{};
};

// After the acknowledged restart, discovery until the device answers again or `wait_seconds`
// pass. The time back counts from the restart request, which the device cannot have acted on
// any earlier; discovery goes out once a second, so it is exact to within that period.
int WaitUntilBack(DeviceCommand& command, const FoundDevice& d, Clock::time_point requested,
                  double wait_seconds) {
  Session& session = command.session();
  const Reporter& out = command.out();
  std::vector<std::unique_ptr<BackHook>> hooks;
  for (std::size_t i = 0; i < session.core_count(); ++i) {
    hooks.push_back(std::make_unique<BackHook>(session.core(i).table(), i, d.entry.device_mac));
    session.core(i).table().SetObserver(hooks.back().get());
  }
  const auto wait =
      std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(wait_seconds));
  const auto back = [&]() -> const BackHook* {
    for (const auto& h : hooks) {
      if (h->heard()) return h.get();
    }
    return nullptr;
  };
  session.Discover(requested + wait, [&] { return back() != nullptr; });
  session.Close();
  for (std::size_t i = 0; i < session.core_count(); ++i)
    session.core(i).table().SetObserver(nullptr);

  const std::string who = FormatMac(d.entry.device_mac) + ": ";
  std::ostringstream limit;
  limit << wait_seconds << " s";
  const BackHook* hook = back();
  if (hook == nullptr) {
    return out.Fail(kExitNoAnswer,
                    who + "restarted, but did not answer discovery again within " + limit.str() +
                        " of the restart request",
                    json{{"result", "not back"}, {"device", DeviceJson(d)}});
  }
  const std::size_t core = hook->core();
  const FoundDevice now{core, hook->row(), session.interface_of(core),
                        session.core(core).table().row(hook->row())};
  const double seconds = std::chrono::duration<double>(hook->at() - requested).count();
  std::ostringstream text;
  text.precision(3);
  text << who << "back " << seconds << " s after the restart request, as " << Describe(now);
  out.Note(text.str());
  if (out.as_json()) {
    out.Print(
        {{"ok", true}, {"result", "back"}, {"device", DeviceJson(now)}, {"seconds", seconds}});
  }
  return kExitOk;
}

}  // namespace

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

}  // namespace linkprobe::cli
