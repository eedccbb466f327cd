// The dialog program's options and their refusals.
#include "dialog/app_options.h"

#include "dialog/working_folder.h"
#include "platform/network_interfaces.h"
#include "protocol/address_text.h"

namespace linkprobe::dialog {

bool ParsePortOption(std::string_view text, uint16_t* port) {
  if (text.empty() || text.size() > 5) return false;
  uint32_t value = 0;
  for (char ch : text) {
    if (ch < '0' || ch > '9') return false;
    value = value * 10 + static_cast<uint32_t>(ch - '0');
  }
  if (value > 65535) return false;
  *port = static_cast<uint16_t>(value);
  return true;
}

namespace {

// A whole number of demo bridges: digits only, at most three of them.
std::optional<int> DemoCount(const std::string& text) {
  if (text.empty() || text.size() > 3) return std::nullopt;
  int value = 0;
  for (char ch : text) {
    if (ch < '0' || ch > '9') return std::nullopt;
    value = value * 10 + (ch - '0');
  }
  return value;
}

}  // namespace

std::optional<AppOptions> ParseOptions(const std::vector<std::string>& arguments,
                                       const OptionSet& set, std::string* error) {
  AppOptions options;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& arg = arguments[i];
    auto value = [&](std::string* out) {
      if (i + 1 >= arguments.size()) {
        *error = arg + " needs a value";
        return false;
      }
      *out = arguments[++i];
      return true;
    };
    std::string v;
    if (arg == "--broadcast") {
      if (!value(&v)) return std::nullopt;
      if (!ParseIpv4(v)) {
        *error = "--broadcast: not an IPv4 address: " + v;
        return std::nullopt;
      }
      options.endpoint.destination = v;
    } else if (arg == "--device-port" || arg == "--local-port") {
      if (!value(&v)) return std::nullopt;
      uint16_t port = 0;
      if (!ParsePortOption(v, &port)) {
        *error = arg + ": not a port: " + v;
        return std::nullopt;
      }
      (arg == "--device-port" ? options.endpoint.device_port : options.endpoint.local_port) = port;
    } else if (arg == "--interface") {
      if (!value(&v)) return std::nullopt;
      // Refused here, as the command line does, rather than running a dialog whose socket
      // would listen on every interface or on none.
      if (!platform::NetworkInterfaceExists(v)) {
        *error = "--interface: no network interface named \"" + v + "\"";
        return std::nullopt;
      }
      options.endpoint.interface = v;
    } else if (set.demo && arg == "--demo") {
      options.demo_bridges = kDefaultDemoBridges;
      // The count is optional: a following argument that is not a number is the next option.
      const std::optional<int> n =
          i + 1 < arguments.size() ? DemoCount(arguments[i + 1]) : std::nullopt;
      if (n) {
        if (*n < 1 || *n > kMaxDemoBridges) {
          *error = "--demo: between 1 and " + std::to_string(kMaxDemoBridges) + " bridges";
          return std::nullopt;
        }
        options.demo_bridges = *n;
        ++i;
      }
    } else if (set.demo && arg == "--screenshot") {
      if (!value(&options.screenshot_path)) return std::nullopt;
    } else if (set.languages && arg == "--lang") {
      if (!value(&v)) return std::nullopt;
      options.language = LanguageFromName(v);
      if (!options.language) {
        *error = "--lang: zh or en, not \"" + v + "\"";
        return std::nullopt;
      }
    } else if (set.data_folder && arg == "--data-folder") {
      options.use_data_folder = true;
    } else if (arg == "--version") {
      options.show_version = true;
      return options;
    } else if (arg == "--help" || arg == "-h" || arg == "/?") {
      error->clear();
      return std::nullopt;
    } else {
      *error = "unknown option: " + arg;
      return std::nullopt;
    }
  }
  return options;
}

std::string Usage(const OptionSet& set) {
  std::string usage =
      "usage: linkprobe [--broadcast ADDR] [--device-port N] [--local-port N]\n"
      "                 [--interface NAME]";
  if (set.demo) usage += " [--demo [N]]";
  if (set.languages) usage += " [--lang zh|en]";
  if (set.data_folder) usage += " [--data-folder]";
  usage +=
      " [--version]\n"
      "  --broadcast ADDR   where requests go (default 255.255.255.255)\n"
      "  --device-port N    the bridges' UDP port (default 50000)\n"
      "  --local-port N     the tool's UDP port (default 60000, 0 = any free port)\n"
      "  --interface NAME   send and receive on this network interface only\n";
  if (set.demo) {
    usage +=
        "  --demo [N]         start N simulated bridges on loopback (default 3) and talk to them\n";
  }
  if (set.languages) {
    usage +=
        "  --lang zh|en       the dialog's language: Chinese or English (default: the user's)\n";
  }
  if (set.data_folder) {
    usage +=
        ThisFolderSystem() == FolderSystem::kWindows
            ? "  --data-folder      work in the user's data folder (%LOCALAPPDATA%\\linkprobe)\n"
            : "  --data-folder      work in the user's data folder (~/.local/share/linkprobe)\n";
  }
  usage += "  --version          print the version and end\n";
  return usage;
}

StartRefusal RefusalFor(const std::string& error, const OptionSet& set) {
  if (error.empty()) return {Usage(set), 0, false};
  return {"linkprobe: " + error + "\n" + Usage(set), 2, true};
}

}  // namespace linkprobe::dialog
