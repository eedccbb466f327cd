// The bounded file reader on Windows: bytes come back exactly (no line-end or end-of-file
// translation), a file name in Chinese works, and what is not a regular file is refused
// without being read.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>

#include "transfer/regular_file.h"

namespace linkprobe::transfer {
namespace {

namespace fs = std::filesystem;

class RegularFileWin : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("linkprobe-file-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
            "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // The UTF-8 path of `name` in the test folder, as the programs take paths.
  std::string Path(const std::u8string& name) const {
    const std::u8string text = (dir_ / name).u8string();
    return std::string(text.begin(), text.end());
  }
  void Write(const std::u8string& name, const std::string& bytes) const {
    std::ofstream(dir_ / name, std::ios::binary) << bytes;
  }

  fs::path dir_;
};

// CR LF, a lone LF, Ctrl-Z (the text-mode end of file) and NUL bytes.
const std::string kAwkwardBytes(
    "a\r\nb\nc\x1A"
    "d\0e\r",
    10);

TEST_F(RegularFileWin, ReadsBytesExactly) {
  for (const std::u8string& name :
       {std::u8string(u8"page.html"), std::u8string(u8"读卡器页面.html")}) {
    Write(name, kAwkwardBytes);
    const FileContents c = ReadRegularFile(Path(name), 1024);
    ASSERT_TRUE(c.ok()) << static_cast<int>(c.error);
    EXPECT_EQ(kAwkwardBytes, c.bytes);
    EXPECT_EQ(kAwkwardBytes.size(), c.size);
  }
}

TEST_F(RegularFileWin, RefusesWhatIsNoRegularFileOrTooLarge) {
  Write(u8"big.html", std::string(100, 'x'));
  fs::create_directories(dir_ / "folder");
  struct Case {
    std::string path;
    FileError error;
  };
  for (const Case& c : {Case{Path(u8"missing.html"), FileError::kNotFound},
                        Case{Path(u8"folder"), FileError::kNotRegular},
                        Case{Path(u8"big.html"), FileError::kTooLarge}}) {
    const FileContents r = ReadRegularFile(c.path, 99);
    EXPECT_EQ(static_cast<int>(c.error), static_cast<int>(r.error)) << c.path;
    EXPECT_TRUE(r.bytes.empty()) << c.path;
  }
  // Device names are never opened: as no file (wine) or as no regular file.
  for (const char* device : {"NUL", "CON", "COM1"}) {
    const FileContents r = ReadRegularFile(device, 99);
    EXPECT_TRUE(r.error == FileError::kNotRegular || r.error == FileError::kNotFound) << device;
    EXPECT_TRUE(r.bytes.empty()) << device;
  }
}

TEST_F(RegularFileWin, CreatesNewFilesOnlyAndWritesThemExactly) {
  const std::string path = Path(u8"新页面.html");
  ASSERT_TRUE(CreateRegularFile(path, kAwkwardBytes));
  EXPECT_EQ(kAwkwardBytes, ReadRegularFile(path, 1024).bytes);
  // Something already at the path is neither replaced nor written through.
  EXPECT_FALSE(CreateRegularFile(path, "other"));
  EXPECT_EQ(kAwkwardBytes, ReadRegularFile(path, 1024).bytes);
}

}  // namespace
}  // namespace linkprobe::transfer
