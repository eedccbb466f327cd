// ConfigApp for Windows: the start-up that prepares the common controls and the socket layer,
// reads the options and runs the configuration dialog modally.
#pragma once

#include "dialog/app_options.h"
#include "win32/windows_api.h"

namespace linkprobe::win32 {

// The socket start-up message in Chinese and in English.
inline constexpr int IDS_SOCKETS_INIT_FAILED = 103;
inline constexpr int IDS_SOCKETS_INIT_FAILED_EN = 104;

// The options the Win32 dialog offers: the common ones (dialog/app_options.h), --lang and
// --data-folder (the Start-menu shortcut passes it).
inline constexpr dialog::OptionSet kWin32Options{/*demo=*/false, /*languages=*/true,
                                                 /*data_folder=*/true};

class ConfigApp {
 public:
  // Runs the program; the result is the process's exit status.
  int InitInstance(HINSTANCE instance);
};

}  // namespace linkprobe::win32
