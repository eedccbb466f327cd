// `discover`: the devices that answer, as a table, CSV or JSON; with --watch, kept up to date
// (discover_watch.cpp).
#include <CLI/CLI.hpp>
#include <iostream>
#include <memory>
#include <optional>

#include "cli/commands.h"
#include "cli/device_command.h"
#include "cli/device_record.h"
#include "cli/report.h"
#include "cli/sharing.h"
#include "net/device_table.h"
#include "net/endpoint.h"
#include "net/net_core.h"
#include "net/presence.h"
#include "protocol/address_text.h"

namespace linkprobe::cli {
namespace {

// The shared columns come last, so that scripts reading the earlier ones by position go on.
void PrintDevicesCsv(const std::vector<FoundDevice>& devices, bool show_interface,
                     const net::Presence& presence) {
  std::cout << "alias,ip,mac,unit_id" << (show_interface ? ",interface" : "")
            << ",shared_ip,shared_alias\n";
  for (const auto& d : devices) {
    const MacAddress& mac = d.entry.device_mac;
    std::cout << CsvField(Alias(d.entry)) << "," << d.entry.ip_text << "," << FormatMac(mac) << ","
              << FormatMac(d.entry.unit_id);
    if (show_interface) std::cout << "," << CsvField(d.interface);
    std::cout << "," << MacListText(presence.SharingIp(mac)) << ","
              << MacListText(presence.SharingAlias(mac)) << "\n";
  }
}

// A SHARED column only when some device shares its IP or alias with another, a CONFLICT
// column (the addresses that answered for the MAC) only when some MAC answered from two.
void PrintDevicesTable(const std::vector<FoundDevice>& devices, bool show_interface,
                       const net::Presence& presence) {
  bool any_shared = false, any_conflict = false;
  for (const auto& d : devices) {
    any_shared = any_shared || !SharedWhat(presence, d.entry.device_mac).empty();
    any_conflict = any_conflict || d.entry.conflict();
  }
  std::vector<std::vector<std::string>> rows;
  rows.push_back({"ALIAS", "IP", "MAC", "UNIT ID"});
  if (show_interface) rows[0].push_back("INTERFACE");
  if (any_shared) rows[0].push_back("SHARED");
  if (any_conflict) rows[0].push_back("CONFLICT");
  for (const auto& d : devices) {
    rows.push_back({Alias(d.entry), d.entry.ip_text, FormatMac(d.entry.device_mac),
                    FormatMac(d.entry.unit_id)});
    if (show_interface) rows.back().push_back(d.interface);
    if (any_shared) rows.back().push_back(SharedWhat(presence, d.entry.device_mac));
    if (any_conflict) rows.back().push_back(d.entry.conflict() ? SourcesText(d.entry) : "");
  }
  if (!devices.empty()) PrintTable(rows);
}

// The smallest receive buffer the kernel granted an endpoint; -1 when none could be read.
int SmallestReceiveBuffer(Session& session) {
  int smallest = -1;
  for (std::size_t i = 0; i < session.core_count(); ++i) {
    const int granted = session.core(i).endpoint().receive_buffer_granted();
    if (granted >= 0 && (smallest < 0 || granted < smallest)) smallest = granted;
  }
  return smallest;
}

uint64_t RepliesDropped(Session& session) {
  uint64_t dropped = 0;
  for (std::size_t i = 0; i < session.core_count(); ++i) {
    dropped += session.core(i).endpoint().replies_dropped();
  }
  return dropped;
}

// Said only when it may have mattered: the kernel granted less than asked, and more devices
// answered than that buffer holds at once, so some answers of a round may have been dropped
// (the next round lists those devices).
std::optional<std::string> ReceiveBufferNote(int granted, std::size_t devices) {
  if (granted < 0 || granted >= net::RECEIVE_BUFFER_ASKED) return std::nullopt;
  const auto holds = static_cast<std::size_t>(granted / net::QUEUED_ANSWER_BYTES);
  if (devices <= holds) return std::nullopt;
  return "the receive buffer holds about " + std::to_string(holds) + " answers at once (" +
         std::to_string(granted) + " of " + std::to_string(net::RECEIVE_BUFFER_ASKED) +
         " bytes granted; the system's limit caps it, on Linux net.core.rmem_max): answers " +
         "dropped in one round are heard in the next, a longer --timeout gives more rounds";
}

int RunDiscover(const GlobalOptions& options, bool csv) {
  DeviceCommand command(options);  // discovery is never sealed: no password
  int code = command.MakeSession();
  if (code == kExitOk) code = command.OpenSession();
  if (code != kExitOk) return code;
  Session& session = command.session();
  session.Discover(Clock::now() + command.timeout(), [] { return false; });
  session.Close();
  const auto devices = session.Devices();
  const bool table_full = session.TableFull();
  const int receive_buffer = SmallestReceiveBuffer(session);
  const bool show_interface =
      options.addressing.all_interfaces || !options.addressing.interface.empty();
  // Everyone answered within this one look: who shares an IP address or an alias.
  net::Presence presence(static_cast<std::size_t>(options.max_devices));
  const auto now = Clock::now();
  for (const auto& d : devices) presence.Heard(d.entry, now);

  const Reporter& out = command.out();
  if (out.as_json()) {
    json doc;
    doc["ok"] = !devices.empty();
    if (devices.empty()) doc["exit"] = kExitNoAnswer;
    if (table_full) doc["table_full"] = true;
    doc["receive_buffer"] = {{"asked", net::RECEIVE_BUFFER_ASKED},
                             {"granted", receive_buffer},
                             {"replies_dropped", RepliesDropped(session)}};
    doc["devices"] = json::array();
    for (const auto& d : devices) {
      json j = DeviceJson(d);
      j["shared_ip"] = MacListJson(presence.SharingIp(d.entry.device_mac));
      j["shared_alias"] = MacListJson(presence.SharingAlias(d.entry.device_mac));
      j["sources"] = SourcesJson(d.entry);
      j["conflict"] = d.entry.conflict();
      doc["devices"].push_back(std::move(j));
    }
    out.Print(doc);
  } else if (csv) {
    PrintDevicesCsv(devices, show_interface, presence);
  } else {
    PrintDevicesTable(devices, show_interface, presence);
  }
  if (table_full) out.Note(TableFullText(options.max_devices));
  if (auto note = ReceiveBufferNote(receive_buffer, devices.size())) out.Note(*note);
  for (const std::string& note : SharingNotes(presence)) out.Note(note);
  for (const auto& d : devices) {
    if (d.entry.conflict()) out.Note(ConflictText(d));
  }
  if (devices.empty()) {
    out.Note("no device answered within " + Seconds(options));
    return kExitNoAnswer;
  }
  out.Note(std::to_string(devices.size()) + " device(s) found");
  return kExitOk;
}

class DiscoverCommand final : public Command {
 public:
  DiscoverCommand() : Command("discover", "list the devices that answer") {}

  void AddOptions(CLI::App& app) override {
    auto* csv = app.add_flag("--csv", csv_, "print CSV");
    app.add_flag("--watch", watch_,
                 "keep discovering until Ctrl+C or SIGTERM: a live table on a terminal, a line "
                 "per change otherwise, one JSON object per change with --json")
        ->excludes(csv);
    for_option_ = app.add_option("--for", for_seconds_, "with --watch: stop after SECONDS")
                      ->check(CLI::Range(0.05, 1e7));
  }
  int Run(const GlobalOptions& options) override {
    const bool timed = for_option_->count() > 0;
    if (timed && !watch_) return UsageError("discover: --for needs --watch");
    if (watch_) return RunWatch(options, timed ? std::optional(for_seconds_) : std::nullopt);
    return RunDiscover(options, csv_);
  }

 private:
  bool csv_ = false;
  bool watch_ = false;
  double for_seconds_ = 0;
  CLI::Option* for_option_ = nullptr;
};

}  // namespace

std::unique_ptr<Command> MakeDiscoverCommand() {
  return std::make_unique<DiscoverCommand>();
}

}  // namespace linkprobe::cli
