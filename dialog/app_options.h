// The dialog program's command line: one parser and one set of messages for every front end,
// run before any toolkit starts so that --help and a bad option need no display.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dialog/language.h"
#include "net/endpoint.h"

namespace linkprobe::dialog {

// The options a front end offers beyond the addressing ones, --help and --version.
struct OptionSet {
  bool demo = false;         // --demo [N] and the hidden --screenshot PATH
  bool languages = false;    // --lang zh|en
  bool data_folder = false;  // --data-folder
};

inline constexpr int kDefaultDemoBridges = 3;
inline constexpr int kMaxDemoBridges = 16;

struct AppOptions {
  net::EndpointConfig endpoint;
  int demo_bridges = 0;              // 0: no demo
  std::string screenshot_path;       // render the dialog to this PNG and close
  std::optional<Language> language;  // --lang; the user's language when not given
  bool show_version = false;         // --version: print the version and end
  // --data-folder: work in the dialog's own folder under the user's data folder
  // (dialog/working_folder.h), as the desktop menu starts it.
  bool use_data_folder = false;
};

// A port option's value: 0..65535 in decimal digits only (no sign, no blanks).
[[nodiscard]] bool ParsePortOption(std::string_view text, uint16_t* port);

// The arguments after the program name. nullopt with `error` set for a bad option (among them
// an --interface the host does not have), or with `error` empty for --help.
std::optional<AppOptions> ParseOptions(const std::vector<std::string>& arguments,
                                       const OptionSet& set, std::string* error);

// The usage text for the options of `set`.
std::string Usage(const OptionSet& set);

// What the program says when ParseOptions gave nullopt, and the status it ends with: the usage
// and 0 for --help; the reason, the usage and 2 for a bad option.
struct StartRefusal {
  std::string text;
  int exit_status = 0;
  bool is_error = false;
};
StartRefusal RefusalFor(const std::string& error, const OptionSet& set);

}  // namespace linkprobe::dialog
