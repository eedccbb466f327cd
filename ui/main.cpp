// linkprobe: finds and configures the card-reader bridges on the local segment.
#include <cstdio>
#include <string>
#include <vector>

#include "dialog/app_options.h"
#include "dialog/working_folder.h"
#include "linkprobe/version.h"
#include "ui/config_app.h"

int main(int argc, char** argv) {
  using namespace linkprobe;
  // The options are read before the application object exists: --version, --help and a bad
  // option are answered without a display.
  std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  std::string error;
  std::optional<dialog::AppOptions> options =
      dialog::ParseOptions(arguments, ui::kQtOptions, &error);
  if (!options) {
    const dialog::StartRefusal refusal = dialog::RefusalFor(error, ui::kQtOptions);
    std::fputs(refusal.text.c_str(), refusal.is_error ? stderr : stdout);
    return refusal.exit_status;
  }
  if (options->show_version) {
    std::puts("linkprobe " LINKPROBE_VERSION);
    return 0;
  }
  if (options->use_data_folder) {
    // The menu starts programs in the home folder; the page file belongs in a folder of the
    // dialog's own. Where that folder cannot be used, the dialog still runs where it was
    // started, as it would from a terminal.
    std::string why;
    if (!dialog::EnterDataFolder(&why)) {
      std::fprintf(stderr, "linkprobe: --data-folder: %s\n", why.c_str());
    }
  }
  ui::ConfigApp app(argc, argv);
  return app.InitInstance(std::move(*options));
}
