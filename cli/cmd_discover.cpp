// `interfaces` and `discover`: what this host can send on, and the devices that answer.
#include <iostream>

#include "cli/commands.h"
#include "cli/device_command.h"
#include "cli/device_record.h"
#include "cli/report.h"
#include "net/device_table.h"
#include "protocol/address_text.h"

namespace linkprobe::cli {
namespace {

bool UsableForAll(const InterfaceInfo& i) {
  return i.up && !i.loopback && i.can_broadcast && !i.broadcast.empty();
}

void PrintDevicesCsv(const std::vector<FoundDevice>& devices, bool show_interface) {
  std::cout << "alias,ip,mac,unit_id" << (show_interface ? ",interface" : "") << "\n";
  for (const auto& d : devices) {
    std::cout << CsvField(Alias(d.entry)) << "," << d.entry.ip_text << ","
              << FormatMac(d.entry.device_mac) << "," << FormatMac(d.entry.unit_id);
    if (show_interface) std::cout << "," << CsvField(d.interface);
    std::cout << "\n";
  }
}

void PrintDevicesTable(const std::vector<FoundDevice>& devices, bool show_interface) {
  std::vector<std::vector<std::string>> rows;
  rows.push_back({"ALIAS", "IP", "MAC", "UNIT ID"});
  if (show_interface) rows[0].push_back("INTERFACE");
  for (const auto& d : devices) {
    rows.push_back({Alias(d.entry), d.entry.ip_text, FormatMac(d.entry.device_mac),
                    FormatMac(d.entry.unit_id)});
    if (show_interface) rows.back().push_back(d.interface);
  }
  if (!devices.empty()) PrintTable(rows);
}

}  // namespace

int RunInterfaces(const GlobalOptions& options) {
  const Reporter out(options.json);
  const auto interfaces = ListInterfaces();
  if (out.as_json()) {
    json doc;
    doc["ok"] = true;
    doc["interfaces"] = json::array();
    for (const auto& i : interfaces) {
      doc["interfaces"].push_back({{"name", i.name},
                                   {"address", i.address},
                                   {"broadcast", i.broadcast},
                                   {"up", i.up},
                                   {"all_interfaces", UsableForAll(i)}});
    }
    out.Print(doc);
    return kExitOk;
  }
  std::vector<std::vector<std::string>> rows = {
      {"INTERFACE", "ADDRESS", "BROADCAST", "STATE", "ALL-INTERFACES"}};
  for (const auto& i : interfaces) {
    rows.push_back({i.name, i.address, i.broadcast.empty() ? "-" : i.broadcast,
                    i.up ? "up" : "down", UsableForAll(i) ? "yes" : "no"});
  }
  PrintTable(rows);
  return kExitOk;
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
  const bool show_interface =
      options.addressing.all_interfaces || !options.addressing.interface.empty();

  const Reporter& out = command.out();
  if (out.as_json()) {
    json doc;
    doc["ok"] = !devices.empty();
    if (devices.empty()) doc["exit"] = kExitNoAnswer;
    if (table_full) doc["table_full"] = true;
    doc["devices"] = json::array();
    for (const auto& d : devices) doc["devices"].push_back(DeviceJson(d));
    out.Print(doc);
  } else if (csv) {
    PrintDevicesCsv(devices, show_interface);
  } else {
    PrintDevicesTable(devices, show_interface);
  }
  if (table_full) out.Note(TableFullText());
  if (devices.empty()) {
    out.Note("no device answered within " + Seconds(options));
    return kExitNoAnswer;
  }
  out.Note(std::to_string(devices.size()) + " device(s) found");
  return kExitOk;
}

}  // namespace linkprobe::cli
