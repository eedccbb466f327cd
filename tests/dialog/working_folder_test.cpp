// The choice of the dialog's own working folder from a table of environments.
#include "dialog/working_folder.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace linkprobe::dialog {
namespace {

// Checks the choice of the data folder in two stages. DataFolderFor is given environment values
// and a system and returns a folder or nothing, so both POSIX and Windows rules run on one
// machine. EnterDataFolder then acts on the real process: it takes the variables from the
// environment, creates the folder and moves into it. Those tests change process-wide state, so
// their fixture saves the variables and working folder first and puts them back afterwards.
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

#ifndef _WIN32
// The process's folder variables and working folder, put back after each test.
class EnterDataFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Saved before a test changes anything, since TearDown restores from these two values.
    saved_ = ProcessFolderEnvironment();
    start_ = std::filesystem::current_path();
    std::string pattern = (std::filesystem::temp_directory_path() / "data-folder-XXXXXX").string();
    // mkdtemp replaces the X's in place, so the pattern has to be a writable string and holds the
    // real folder name afterwards.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    scratch_ = pattern;
  }
  void TearDown() override {
    Restore("XDG_DATA_HOME", saved_.xdg_data_home);
    Restore("HOME", saved_.home);
    // Leaves the scratch folder before deleting it, because a test may have made it the working
    // folder. The error code keeps a failed removal from throwing.
    std::filesystem::current_path(start_);
    std::error_code ignored;
    std::filesystem::remove_all(scratch_, ignored);
  }
  // A variable that was unset is removed again rather than set to an empty string, which would be
  // a different environment.
  static void Restore(const char* name, const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }

  FolderEnvironment saved_;
  std::filesystem::path start_;
  std::filesystem::path scratch_;
};

TEST_F(EnterDataFolderTest, MovesIntoTheCreatedFolderUnderTheUsersDataFolder) {
  // The share folder does not exist yet, so EnterDataFolder has to create both it and the
  // linkprobe folder inside.
  ASSERT_EQ(::setenv("XDG_DATA_HOME", (scratch_ / "share").c_str(), 1), 0);
  std::string why;
  ASSERT_TRUE(EnterDataFolder(&why)) << why;
  // Compares the folders themselves, not their spelling, so a temporary path that runs through a
  // symbolic link still matches.
  EXPECT_TRUE(std::filesystem::equivalent(std::filesystem::current_path(),
                                          scratch_ / "share" / "linkprobe"))
      << std::filesystem::current_path();
}

TEST_F(EnterDataFolderTest, WithoutAUsableVariableSaysWhyAndStaysWhereItWas) {
  ::unsetenv("XDG_DATA_HOME");
  // With XDG_DATA_HOME gone and HOME relative, neither variable yields a folder.
  ASSERT_EQ(::setenv("HOME", "relative/home", 1), 0);
  // Moves to a known place first, so that staying put can be checked after the refusal.
  std::filesystem::current_path(scratch_);
  std::string why;
  EXPECT_FALSE(EnterDataFolder(&why));
  EXPECT_NE(why.find("HOME and XDG_DATA_HOME"), std::string::npos) << why;
  EXPECT_TRUE(std::filesystem::equivalent(std::filesystem::current_path(), scratch_))
      << std::filesystem::current_path();
}
#endif

}  // namespace
}  // namespace linkprobe::dialog
