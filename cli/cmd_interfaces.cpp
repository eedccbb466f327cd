// `interfaces`: the IPv4 network interfaces of this host, and which of them
// --all-interfaces would discover on.
#include <CLI/CLI.hpp>
#include <memory>

#include "cli/commands.h"
#include "cli/interfaces.h"
#include "cli/report.h"

namespace linkprobe::cli {
namespace {

bool UsableForAll(const InterfaceInfo& i) {
  return i.up && !i.loopback && i.can_broadcast && !i.broadcast.empty();
}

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

class InterfacesCommand final : public Command {
 public:
  InterfacesCommand() : Command("interfaces", "list the IPv4 network interfaces") {}

  void AddOptions(CLI::App&) override {}
  int Run(const GlobalOptions& options) override { return RunInterfaces(options); }
};

}  // namespace

std::unique_ptr<Command> MakeInterfacesCommand() {
  return std::make_unique<InterfacesCommand>();
}

}  // namespace linkprobe::cli
