// The dialog's own working folder, under the user's data folder: where it looks for and
// keeps its page file when the desktop menu starts it, instead of the home folder the menu
// starts programs in. Started from a terminal, the dialog works where it was started.
#pragma once

#include <optional>
#include <string>

namespace linkprobe::dialog {

// The environment variables that name the user's data folder, as read (nullopt: not set).
struct FolderEnvironment {
  std::optional<std::string> xdg_data_home;   // $XDG_DATA_HOME
  std::optional<std::string> home;            // $HOME
  std::optional<std::string> local_app_data;  // %LOCALAPPDATA%
};

enum class FolderSystem { kPosix, kWindows };

// The folder "linkprobe" in the user's data folder: $XDG_DATA_HOME/linkprobe, else
// $HOME/.local/share/linkprobe on POSIX systems, %LOCALAPPDATA%\linkprobe on Windows. A
// variable that is empty or not an absolute path counts as not set (a relative one would
// depend on where the program was started); nullopt when none is usable.
std::optional<std::string> DataFolderFor(const FolderEnvironment& environment, FolderSystem system);

// The variables of this process's environment.
FolderEnvironment ProcessFolderEnvironment();

// This system.
FolderSystem ThisFolderSystem();

// Makes the dialog's own folder (DataFolderFor this process's environment and system) the
// working folder, creating it when missing. False with the reason, the working folder
// unchanged, when no data folder is named or the folder cannot be used
// (platform/own_folder.h).
[[nodiscard]] bool EnterDataFolder(std::string* why);

}  // namespace linkprobe::dialog
