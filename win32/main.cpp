// linkprobe.exe: the Windows configuration dialog.
#include "win32/config_app.h"

namespace {
linkprobe::win32::ConfigApp the_app;
}

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE /*previous*/, PWSTR /*command_line*/,
                    int /*show*/) {
  return the_app.InitInstance(instance);
}
