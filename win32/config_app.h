// ConfigApp for Windows: the start-up that prepares the common controls and the socket layer,
// reads the options and runs the configuration dialog modally.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "net/endpoint.h"
#include "win32/windows_api.h"

namespace linkprobe::win32 {

inline constexpr int IDS_SOCKETS_INIT_FAILED = 103;

struct AppOptions {
  net::EndpointConfig endpoint;
  bool show_version = false;  // --version: say the version and end
};

// The options after the program name. nullopt with `error` set for bad options, or with `error`
// empty for --help.
std::optional<AppOptions> ParseOptions(const std::vector<std::string>& arguments,
                                       std::string* error);

class ConfigApp {
 public:
  // Runs the program; the result is the process's exit status.
  int InitInstance(HINSTANCE instance);
};

}  // namespace linkprobe::win32
