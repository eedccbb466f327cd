// linkprobe: finds and configures the card-reader bridges on the local segment.
#include <cstdio>
#include <cstring>

#include "linkprobe/version.h"
#include "ui/config_app.h"

int main(int argc, char** argv) {
  // Answered before the application object exists, so it needs no display.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--version") == 0) {
      std::puts("linkprobe " LINKPROBE_VERSION);
      return 0;
    }
  }
  linkprobe::ui::ConfigApp app(argc, argv);
  return app.InitInstance();
}
