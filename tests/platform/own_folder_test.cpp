// The own working folder on POSIX systems: made with owner-only rights when missing, entered
// when it is the user's own, refused (and the working folder left as it was) when a link, a
// file or a folder others may write to stands in its place.
#include "platform/own_folder.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace linkprobe::platform {
namespace {

namespace fs = std::filesystem;

class OwnFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = fs::current_path();
    previous_umask_ = umask(022);
    std::string pattern = (fs::temp_directory_path() / "own-folder-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = fs::canonical(pattern);
  }
  void TearDown() override {
    fs::current_path(previous_);
    umask(previous_umask_);
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  static mode_t Mode(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
  }

  fs::path previous_;
  mode_t previous_umask_ = 0;
  fs::path root_;
};

TEST_F(OwnFolderTest, AMissingFolderIsMadeForTheOwnerAlone) {
  const fs::path folder = root_ / "share" / "linkprobe";
  std::string error;
  ASSERT_TRUE(EnterOwnFolder(folder.string(), &error)) << error;
  EXPECT_EQ(fs::current_path(), folder);
  EXPECT_EQ(Mode(root_ / "share"), 0700u);
  EXPECT_EQ(Mode(folder), 0700u);
  // Entered again as it stands.
  fs::current_path(previous_);
  ASSERT_TRUE(EnterOwnFolder(folder.string() + "/", &error)) << error;
  EXPECT_EQ(fs::current_path(), folder);
}

TEST_F(OwnFolderTest, WhatStandsInTheFoldersPlaceIsRefused) {
  const fs::path elsewhere = root_ / "elsewhere";
  fs::create_directory(elsewhere);
  fs::permissions(elsewhere, fs::perms::owner_all);
  const fs::path file = root_ / "file";
  std::ofstream(file) << "x";
  const fs::path link = root_ / "link";
  fs::create_directory_symlink(elsewhere, link);
  const fs::path open_to_all = root_ / "open";
  fs::create_directory(open_to_all);
  fs::permissions(open_to_all, fs::perms::owner_all | fs::perms::group_all);
  const struct {
    std::string path;
    const char* why;
  } cases[] = {
      {link.string(), "not a folder (a symbolic link or a file)"},
      {link.string() + "//", "not a folder (a symbolic link or a file)"},
      {file.string(), "not a folder (a symbolic link or a file)"},
      {(file / "linkprobe").string(), "cannot create"},
      {open_to_all.string(), "others may write to it"},
      {"relative/linkprobe", "not an absolute path"},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_FALSE(EnterOwnFolder(c.path, &error)) << c.path;
    EXPECT_NE(error.find(c.why), std::string::npos) << c.path << ": " << error;
    EXPECT_EQ(fs::current_path(), previous_) << c.path;
  }
  EXPECT_TRUE(fs::is_empty(elsewhere));
}

}  // namespace
}  // namespace linkprobe::platform
