// The choice of the dialog's working folder.
#include "dialog/working_folder.h"

#include <cstdlib>

#include "platform/own_folder.h"

namespace linkprobe::dialog {
namespace {

// Picks an absolute data folder from environment variables and makes it the working folder.
// EnterDataFolder reads the variables and the system, lets DataFolderFor choose, and hands the
// result to platform::EnterOwnFolder. The choice depends only on the values and the system passed
// in, so either system's rules can run on any platform.
bool IsSlash(char c, FolderSystem system) {
  return c == '/' || (system == FolderSystem::kWindows && c == '\\');
}

bool Absolute(const std::string& path, FolderSystem system) {
  if (system == FolderSystem::kPosix) return !path.empty() && path[0] == '/';
  // "C:\..." or "C:/...", or a UNC path "\\server\share".
  const bool drive = path.size() >= 3 &&
                     ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')) &&
                     path[1] == ':' && IsSlash(path[2], system);
  // The third character must not be a backslash too, and a path with forward slashes,
  // "//server/share", does not count as UNC here.
  const bool unc = path.size() >= 3 && path[0] == '\\' && path[1] == '\\' && path[2] != '\\';
  return drive || unc;
}

// `base` (absolute) with `tail` appended after one separator.
std::string Join(std::string base, const char* tail, FolderSystem system) {
  while (base.size() > 1 && IsSlash(base.back(), system)) base.pop_back();
  // Usable has ruled out an empty base, so back() is valid. "/home/u/" has lost its slash and gets
  // one back; a bare "/" keeps its own, giving "/linkprobe" and not "//linkprobe".
  if (!IsSlash(base.back(), system)) base += system == FolderSystem::kWindows ? '\\' : '/';
  return base + tail;
}

std::optional<std::string> Usable(const std::optional<std::string>& value, FolderSystem system) {
  if (!value || !Absolute(*value, system)) return std::nullopt;
  return value;
}

std::optional<std::string> Variable(const char* name) {
  const char* value = std::getenv(name);
  // A std::string must not be built from a null pointer. A variable set to nothing goes on as an
  // empty string, which Usable turns down.
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

}  // namespace

std::optional<std::string> DataFolderFor(const FolderEnvironment& environment,
                                         FolderSystem system) {
  if (system == FolderSystem::kWindows) {
    const auto local = Usable(environment.local_app_data, system);
    if (!local) return std::nullopt;
    return Join(*local, "linkprobe", system);
  }
  if (const auto data = Usable(environment.xdg_data_home, system)) {
    return Join(*data, "linkprobe", system);
  }
  if (const auto home = Usable(environment.home, system)) {
    return Join(*home, ".local/share/linkprobe", system);
  }
  return std::nullopt;
}

FolderEnvironment ProcessFolderEnvironment() {
  // The order must match the fields of FolderEnvironment: all three have the same type, so a swap
  // would compile unnoticed.
  return {Variable("XDG_DATA_HOME"), Variable("HOME"), Variable("LOCALAPPDATA")};
}

FolderSystem ThisFolderSystem() {
#ifdef _WIN32
  return FolderSystem::kWindows;
#else
  return FolderSystem::kPosix;
#endif
}

bool EnterDataFolder(std::string* why) {
  const FolderSystem system = ThisFolderSystem();
  const std::optional<std::string> folder = DataFolderFor(ProcessFolderEnvironment(), system);
  if (!folder) {
    *why = system == FolderSystem::kWindows
               ? "no usable data folder: LOCALAPPDATA is unset or relative"
               : "no usable data folder: HOME and XDG_DATA_HOME are unset or relative";
    return false;
  }
  return platform::EnterOwnFolder(*folder, why);
}

}  // namespace linkprobe::dialog
