// The default page's form and the loading rules of the web page file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "transfer/page_file.h"

namespace linkprobe::transfer {
namespace {

namespace fs = std::filesystem;

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteAll(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

// The loaded bytes, and a check that 256 zero bytes follow them.
std::string Loaded(const PageFile& file) {
  EXPECT_TRUE(file.loaded());
  if (!file.loaded()) return {};
  for (int i = 0; i < 256; ++i) EXPECT_EQ(0, file.data[file.size + i]) << "after byte " << i;
  return {reinterpret_cast<const char*>(file.data.get()), static_cast<std::size_t>(file.size)};
}

bool IsValidUtf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t extra = 0;
    if (lead >= 0x80) {
      if ((lead & 0xE0) == 0xC0) {
        extra = 1;
      } else if ((lead & 0xF0) == 0xE0) {
        extra = 2;
      } else if ((lead & 0xF8) == 0xF0) {
        extra = 3;
      } else {
        return false;
      }
    }
    if (text.size() - i < extra + 1) return false;
    for (std::size_t k = 1; k <= extra; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    }
    i += extra + 1;
  }
  return true;
}

TEST(DefaultPageTest, HasTheSizeAndFormOfTheDevicePage) {
  const std::string_view page = DefaultPage();
  ASSERT_EQ(1731u, page.size());
  EXPECT_EQ(std::string_view::npos, page.find('\r'));
  EXPECT_EQ(std::string_view::npos, page.find('\0'));
  EXPECT_NE("\xEF\xBB\xBF", page.substr(0, 3));
  EXPECT_NE('\n', page.back());
  EXPECT_TRUE(IsValidUtf8(page));
}

TEST(DefaultPageTest, IsTheSourceFileByteForByte) {
  const std::string source =
      ReadAll(fs::path(LINKPROBE_SOURCE_DIR) / "transfer" / "default_page.html");
  EXPECT_EQ(source, DefaultPage());
}

TEST(DefaultPageTest, CarriesTheControlsAndTexts) {
  const std::string_view page = DefaultPage();
  for (const char* needle :
       {"<meta charset=\"UTF-8\">",
        "<title>",
        "id=\"fetchBtn\"",
        "onclick=\"fetchJson()\"",
        ">获取读卡数据<",
        "function fetchJson()",
        "#s{color:#666;margin:10px 0}",
        "#r{border:1px solid #ccc;padding:10px;background:#f5f5f5;min-height:200px}",
        "id=\"s\"",
        "<pre id=\"r\"",
        "<img id=\"p\" name=\"p\" width=\"102\" height=\"126\"",
        "'请求中...'",
        "'加载中...'",
        "XMLHttpRequest",
        "'GET', '/readCard'",
        "setRequestHeader('Accept', 'application/json')",
        "timeout = 10000",
        "'❌ 不支持的浏览器'",
        "'无可用HTTP请求方法'",
        "x.status < 200 || x.status > 299",
        "JSON.parse(",
        "'✅ 成功'",
        "'❌ ' + o.errorMsg",
        "JSON.stringify(o, null, 2)",
        "'resultContent'",
        "'photo'",
        "'data:image/jpg;base64,' + o.resultContent.photo",
        "removeAttribute('src')",
        "'❌ 解析失败'",
        "'响应非JSON: ' + t.substring(0, 200)",
        "'❌ HTTP ' + x.status",
        "'空响应'",
        "onerror",
        "'❌ 网络错误'",
        "'请求失败，请检查网络或CORS'",
        "ontimeout",
        "'❌ 超时'",
        "'请求超时'"}) {
    EXPECT_NE(std::string_view::npos, page.find(needle)) << needle;
  }
}

class LoadPageFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "linkprobe-xfer-XXXXXX").string();
    ASSERT_NE(nullptr, ::mkdtemp(pattern.data()));
    dir_ = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  fs::path dir_;
};

TEST_F(LoadPageFileTest, MissingFileGetsTheDefaultPageWrittenOnceAndReadBack) {
  const fs::path path = dir_ / "index.html";
  const PageFile first = LoadPageFile(path.string());
  EXPECT_EQ(DefaultPage(), Loaded(first));
  EXPECT_FALSE(first.too_large);
  ASSERT_TRUE(fs::exists(path));
  EXPECT_EQ(DefaultPage(), ReadAll(path));

  // The next load reads the disk, as the operator may have edited the file meanwhile.
  const PageFile second = LoadPageFile(path.string());
  EXPECT_EQ(DefaultPage(), Loaded(second));
  WriteAll(path, "edited");
  EXPECT_EQ("edited", Loaded(LoadPageFile(path.string())));
}

TEST_F(LoadPageFileTest, ReadsAnExistingFileWholeWithZerosAfterIt) {
  const fs::path path = dir_ / "page.html";
  const std::string bytes("<p>a\0b</p>\r\n", 12);
  WriteAll(path, bytes);
  const PageFile file = LoadPageFile(path.string());
  EXPECT_EQ(bytes, Loaded(file));
  EXPECT_EQ(bytes, ReadAll(path));
}

TEST_F(LoadPageFileTest, EmptyFileIsLoadedWithSizeZero) {
  const fs::path path = dir_ / "empty.html";
  WriteAll(path, "");
  const PageFile file = LoadPageFile(path.string());
  EXPECT_EQ("", Loaded(file));
  EXPECT_EQ(0u, fs::file_size(path));
}

TEST_F(LoadPageFileTest, NeverWritesThroughSomethingThatExists) {
  // A dangling link cannot be opened for reading, yet the path exists: the default page is
  // used, and neither the link nor the file it names is created or replaced.
  const fs::path target = dir_ / "elsewhere.html";
  const fs::path link = dir_ / "index.html";
  fs::create_symlink(target, link);
  EXPECT_EQ(DefaultPage(), Loaded(LoadPageFile(link.string())));
  EXPECT_FALSE(fs::exists(target));
  EXPECT_TRUE(fs::is_symlink(link));
}

TEST_F(LoadPageFileTest, UnwritablePathStillLoadsTheDefaultPage) {
  const fs::path path = dir_ / "no-such-dir" / "index.html";
  EXPECT_EQ(DefaultPage(), Loaded(LoadPageFile(path.string())));
  EXPECT_FALSE(fs::exists(path.parent_path()));
}

TEST_F(LoadPageFileTest, PathsWithoutASizeLeaveNothingLoaded) {
  const fs::path fifo = dir_ / "fifo";
  ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
  for (const fs::path& path : {dir_, fifo}) {
    const PageFile file = LoadPageFile(path.string());
    EXPECT_FALSE(file.loaded()) << path;
    EXPECT_EQ(0, file.size);
    EXPECT_FALSE(file.too_large);
  }
}

TEST_F(LoadPageFileTest, FileThatCanNeverFitIsNotRead) {
  const fs::path path = dir_ / "huge.html";
  { std::ofstream create(path, std::ios::binary); }
  fs::resize_file(path, PAGE_FILE_SIZE_LIMIT);  // sparse: costs no disk
  const PageFile huge = LoadPageFile(path.string());
  EXPECT_FALSE(huge.loaded());
  EXPECT_TRUE(huge.too_large);

  auto image = std::make_unique<PageImage>();
  uint32_t start = FILE_START_OFFSET;
  EXPECT_EQ(PrepareResult::kTooLarge, PlacePageFile(*image, huge, &start));

  // One byte less is read, and then refused by the placement as too large for the flash.
  fs::resize_file(path, PAGE_FILE_SIZE_LIMIT - 1);
  const PageFile big = LoadPageFile(path.string());
  ASSERT_TRUE(big.loaded());
  EXPECT_EQ(static_cast<int32_t>(PAGE_FILE_SIZE_LIMIT - 1), big.size);
  EXPECT_EQ(PrepareResult::kTooLarge, PlacePageFile(*image, big, &start));
  EXPECT_EQ(0, CountPages(*image).total);
}

TEST_F(LoadPageFileTest, PlacePageFileTellsTheOutcome) {
  auto image = std::make_unique<PageImage>();
  uint32_t start = FILE_START_OFFSET;
  EXPECT_EQ(PrepareResult::kNotLoaded, PlacePageFile(*image, PageFile{}, &start));
  EXPECT_EQ(0, CountPages(*image).total);

  const PageFile page = LoadPageFile((dir_ / "index.html").string());
  EXPECT_EQ(PrepareResult::kPlaced, PlacePageFile(*image, page, &start));
  EXPECT_EQ(0x2700u, start);
  EXPECT_EQ(8, CountPages(*image).total);
  EXPECT_EQ(0, std::memcmp(image->image.data() + 0x2000, DefaultPage().data(), 1731));
}

}  // namespace
}  // namespace linkprobe::transfer
