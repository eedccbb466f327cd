// The choice of the dialog's own working folder from a table of environments.
#include "dialog/working_folder.h"

#include <gtest/gtest.h>

namespace linkprobe::dialog {
namespace {

TEST(WorkingFolderTest, TheUsersDataFolderFromTheEnvironment) {
  using P = FolderSystem;
  const std::optional<std::string> unset;
  const struct {
    const char* name;
    FolderEnvironment environment;
    FolderSystem system;
    std::optional<std::string> folder;
  } cases[] = {
      {"XDG_DATA_HOME first", {"/data/me", "/home/me", unset}, P::kPosix, "/data/me/linkprobe"},
      {"a trailing slash", {"/data/me//", "/home/me", unset}, P::kPosix, "/data/me/linkprobe"},
      {"the root itself", {"/", "/home/me", unset}, P::kPosix, "/linkprobe"},
      {"HOME's default data folder",
       {unset, "/home/me", unset},
       P::kPosix,
       "/home/me/.local/share/linkprobe"},
      {"an empty XDG_DATA_HOME counts as unset",
       {"", "/home/me", unset},
       P::kPosix,
       "/home/me/.local/share/linkprobe"},
      {"a relative XDG_DATA_HOME counts as unset",
       {"data", "/home/me/", unset},
       P::kPosix,
       "/home/me/.local/share/linkprobe"},
      {"no usable variable", {"data", "~", unset}, P::kPosix, unset},
      {"nothing set", {unset, unset, unset}, P::kPosix, unset},
      {"LOCALAPPDATA is not read on POSIX",
       {unset, unset, "C:\\Users\\me\\AppData\\Local"},
       P::kPosix,
       unset},
      {"LOCALAPPDATA on Windows",
       {"/data/me", "/home/me", "C:\\Users\\me\\AppData\\Local"},
       P::kWindows,
       "C:\\Users\\me\\AppData\\Local\\linkprobe"},
      {"with a trailing separator",
       {unset, unset, "D:/Local/"},
       P::kWindows,
       "D:/Local\\linkprobe"},
      {"a UNC path", {unset, unset, "\\\\server\\me"}, P::kWindows, "\\\\server\\me\\linkprobe"},
      {"a drive-relative path counts as unset", {unset, unset, "C:Local"}, P::kWindows, unset},
      {"a rooted path without a drive counts as unset",
       {unset, unset, "\\Local"},
       P::kWindows,
       unset},
      {"HOME is not read on Windows", {"/data/me", "/home/me", unset}, P::kWindows, unset},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DataFolderFor(c.environment, c.system), c.folder) << c.name;
  }
}

}  // namespace
}  // namespace linkprobe::dialog
