// linkprobe: finds and configures the card-reader bridges on the local segment.
#include "ui/config_app.h"

int main(int argc, char** argv) {
  linkprobe::ui::ConfigApp app(argc, argv);
  return app.InitInstance();
}
