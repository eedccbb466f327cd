// The default page's form, the bounded reader, the loading rules of the web page file and
// the one upload preparation.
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
#include "transfer/regular_file.h"
#include "transfer/upload.h"

namespace linkprobe::transfer {
namespace {

namespace fs = std::filesystem;

// A path that cannot be opened reads as an empty string, so a comparison with expected bytes fails
// instead of throwing.
std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Opening truncates, so earlier content is gone, and the stream closes on return, which hands the
// bytes over before the next load opens the path.
void WriteAll(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

// The loaded bytes, and a check that 256 zero bytes follow them.
std::string Loaded(const PageFile& file) {
  // ASSERT_TRUE needs a void function, so the early return below keeps the loop off an absent
  // buffer. An empty file also returns "", and this expectation is what tells the two apart.
  EXPECT_TRUE(file.loaded());
  if (!file.loaded()) return {};
  for (int i = 0; i < 256; ++i) EXPECT_EQ(0, file.data[file.size + i]) << "after byte " << i;
  // Built from pointer and length, so NUL bytes inside the file survive into the comparison.
  return {reinterpret_cast<const char*>(file.data.get()), static_cast<std::size_t>(file.size)};
}

// Checks the structure of the sequences: the lead byte gives the number of continuation bytes, and
// each of those must look like 10xxxxxx. For E8 8E B7 the lead matches 1110xxxx, so extra is 2 and
// i moves on by 3. Empty text is valid.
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
    // i is below text.size() here, so the subtraction cannot wrap. A sequence cut off by the end
    // of the text fails before the loop can read past it.
    if (text.size() - i < extra + 1) return false;
    for (std::size_t k = 1; k <= extra; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    }
    i += extra + 1;
  }
  return true;
}

// Other tests rest on this length: 1731 bytes and one NUL round up to 1792, which is 7 pages, or 8
// with the directory page. An edit to the page that changes its length has to be followed there
// too.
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
  // If the source file is absent, source is empty and the comparison fails, so a wrong directory
  // cannot pass unnoticed.
  const std::string source =
      ReadAll(fs::path(LINKPROBE_SOURCE_DIR) / "transfer" / "default_page.html");
  EXPECT_EQ(source, DefaultPage());
}

TEST(DefaultPageTest, CarriesTheControlsAndTexts) {
  const std::string_view page = DefaultPage();
  // The search compares bytes, so this test source has to stay UTF-8 like the page for the Chinese
  // texts to match.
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
    // mkdtemp replaces the X characters in place, so it needs a writable string, and pattern holds
    // the real directory name only after the call. A failure here is fatal and keeps the test body
    // from running.
    std::string pattern = (fs::temp_directory_path() / "linkprobe-xfer-XXXXXX").string();
    ASSERT_NE(nullptr, ::mkdtemp(pattern.data()));
    dir_ = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    // The error_code overload does not throw on a file system error, so a failed cleanup does not
    // turn into a test failure.
    fs::remove_all(dir_, ignored);
  }
  // A sparse file of `size` bytes: costs no disk.
  fs::path SparseFile(const std::string& name, uint64_t size) {
    const fs::path path = dir_ / name;
    { std::ofstream create(path, std::ios::binary); }
    // The inner scope above has closed the stream, so the file exists by now. Growing it leaves a
    // hole that reads back as zeros.
    fs::resize_file(path, size);
    return path;
  }
  fs::path dir_;
};

PageFile LoadForDialog(const fs::path& path) {
  return LoadPageFile(path.string(), MissingPage::kUseDefaultPage);
}

TEST_F(LoadPageFileTest, MissingFileGetsTheDefaultPageWrittenOnceAndReadBack) {
  const fs::path path = dir_ / "index.html";
  const PageFile first = LoadForDialog(path);
  EXPECT_EQ(DefaultPage(), Loaded(first));
  EXPECT_TRUE(first.default_page);
  EXPECT_EQ(FileError::kNone, first.error);
  ASSERT_TRUE(fs::exists(path));
  EXPECT_EQ(DefaultPage(), ReadAll(path));
  EXPECT_EQ(fs::perms::none, fs::status(path).permissions() & fs::perms::others_write);

  // The next load reads the disk, as the operator may have edited the file meanwhile.
  const PageFile second = LoadForDialog(path);
  EXPECT_EQ(DefaultPage(), Loaded(second));
  // The bytes equal the built-in page either way. Only this flag shows that they came from the
  // disk this time.
  EXPECT_FALSE(second.default_page);
  WriteAll(path, "edited");
  EXPECT_EQ("edited", Loaded(LoadForDialog(path)));
}

TEST_F(LoadPageFileTest, ReadsAnExistingFileWholeWithZerosAfterIt) {
  const fs::path path = dir_ / "page.html";
  // The explicit length keeps the bytes after the NUL; without it the string would end after
  // "<p>a", 4 bytes instead of 12.
  const std::string bytes("<p>a\0b</p>\r\n", 12);
  WriteAll(path, bytes);
  // The two rules may differ only for a file that cannot be opened, so an existing one must load
  // alike under both.
  for (const MissingPage missing : {MissingPage::kRefuse, MissingPage::kUseDefaultPage}) {
    const PageFile file = LoadPageFile(path.string(), missing);
    EXPECT_EQ(bytes, Loaded(file));
    EXPECT_EQ(12u, file.bytes);
  }
  EXPECT_EQ(bytes, ReadAll(path));
}

TEST_F(LoadPageFileTest, EmptyFileIsLoadedWithSizeZero) {
  const fs::path path = dir_ / "empty.html";
  WriteAll(path, "");
  const PageFile file = LoadForDialog(path);
  EXPECT_EQ("", Loaded(file));
  // An empty file counts as present: the default page is neither loaded in its place nor written
  // over it.
  EXPECT_EQ(0u, fs::file_size(path));
}

TEST_F(LoadPageFileTest, NeverWritesThroughSomethingThatExists) {
  // A dangling link cannot be opened for reading, yet the path exists: the default page is
  // used, and neither the link nor the file it names is created or replaced.
  const fs::path target = dir_ / "elsewhere.html";
  const fs::path link = dir_ / "index.html";
  fs::create_symlink(target, link);
  EXPECT_EQ(DefaultPage(), Loaded(LoadForDialog(link)));
  EXPECT_FALSE(fs::exists(target));
  // is_symlink looks at the link itself. fs::exists would follow it to the absent target and
  // report false even though the link is still there.
  EXPECT_TRUE(fs::is_symlink(link));
}

TEST_F(LoadPageFileTest, UnwritablePathStillLoadsTheDefaultPage) {
  // The parent directory is absent, so the page cannot be written. That must not fail the load,
  // nor may the load create the directory.
  const fs::path path = dir_ / "no-such-dir" / "index.html";
  EXPECT_EQ(DefaultPage(), Loaded(LoadForDialog(path)));
  EXPECT_FALSE(fs::exists(path.parent_path()));
}

TEST_F(LoadPageFileTest, FileThatCanNeverFitIsNotRead) {
  // This limit is exclusive: a file of exactly PAGE_FILE_SIZE_LIMIT bytes is refused, and bytes
  // still reports its size on disk.
  const fs::path path = SparseFile("huge.html", PAGE_FILE_SIZE_LIMIT);
  const PageFile huge = LoadForDialog(path);
  EXPECT_FALSE(huge.loaded());
  EXPECT_EQ(FileError::kTooLarge, huge.error);
  EXPECT_EQ(PAGE_FILE_SIZE_LIMIT, huge.bytes);

  // One byte less is read.
  fs::resize_file(path, PAGE_FILE_SIZE_LIMIT - 1);
  const PageFile big = LoadForDialog(path);
  ASSERT_TRUE(big.loaded());
  EXPECT_EQ(static_cast<int32_t>(PAGE_FILE_SIZE_LIMIT - 1), big.size);
}

// ---- the bounded reader ----

TEST_F(LoadPageFileTest, ReaderTakesAtMostTheLimitAndRefusesAFileThatChangesSize) {
  // Unlike PAGE_FILE_SIZE_LIMIT, the reader's own limit is inclusive: 10 bytes pass with a limit
  // of 10 and are refused with 9. A refusal still gives the size found, but no bytes.
  const fs::path path = dir_ / "settings";
  WriteAll(path, "0123456789");
  const FileContents whole = ReadRegularFile(path.string(), 10);
  EXPECT_TRUE(whole.ok());
  EXPECT_EQ("0123456789", whole.bytes);

  const FileContents over = ReadRegularFile(path.string(), 9);
  EXPECT_EQ(FileError::kTooLarge, over.error);
  EXPECT_EQ(10u, over.size);
  EXPECT_TRUE(over.bytes.empty());

  // A file whose size says 0 but that yields bytes (as those under /proc) is not believed.
  const FileContents proc = ReadRegularFile("/proc/self/status", 1 << 20);
  ASSERT_EQ(0u, fs::file_size("/proc/self/status"));
  EXPECT_EQ(FileError::kReadError, proc.error);
  EXPECT_EQ(0, proc.system_error);
  EXPECT_TRUE(proc.bytes.empty());
}

TEST_F(LoadPageFileTest, CreateRegularFileNeverReplacesAnything) {
  const fs::path path = dir_ / "new.html";
  EXPECT_TRUE(CreateRegularFile(path.string(), "abc"));
  EXPECT_EQ("abc", ReadAll(path));
  EXPECT_FALSE(CreateRegularFile(path.string(), "xyz"));
  EXPECT_EQ("abc", ReadAll(path));

  const fs::path fifo = dir_ / "fifo";
  // Nobody reads from this FIFO, so a plain blocking open for writing would wait forever.
  ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
  EXPECT_FALSE(CreateRegularFile(fifo.string(), "xyz"));  // and does not block
  EXPECT_TRUE(fs::is_fifo(fifo));
  EXPECT_FALSE(CreateRegularFile(dir_.string(), "xyz"));
}

// ---- odd files for the one preparation ----

enum class Odd {
  kFifo,
  kDevZero,
  kDirectory,
  kMissing,
  kDanglingLink,
  kOverTheLimit,
  kOverTheFlash,
  kEmpty,
  kLargest
};

// One row serves both tests below. NamedFile checks it as it stands; DialogFile uses it except for
// rows with kNotFound, where the default page takes over.
struct OddFileCase {
  const char* name;
  Odd odd;
  PrepareStatus status;  // with a named file that must exist
  FileError error;
  // Size found on disk, given even when the file is refused for its size; 0 for what is not a
  // regular file or not found.
  uint64_t bytes;
  // Includes the directory page, so a placed file has at least 2; 0 means the image stayed reset.
  int pages;  // pending after a successful preparation
};

// GoogleTest finds this by argument-dependent lookup and prints the case name instead of the raw
// bytes of the struct.
void PrintTo(const OddFileCase& c, std::ostream* os) {
  *os << c.name;
}

class OddPageFileTest : public LoadPageFileTest, public ::testing::WithParamInterface<OddFileCase> {
 protected:
  // Creates what the case needs inside dir_, so TearDown removes it; /dev/zero is only named. For
  // kMissing and kDanglingLink the file itself must stay absent.
  fs::path Make(Odd odd) {
    switch (odd) {
      case Odd::kFifo: {
        const fs::path fifo = dir_ / "fifo";
        EXPECT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
        return fifo;
      }
      case Odd::kDevZero:
        return "/dev/zero";
      case Odd::kDirectory:
        return dir_;
      case Odd::kMissing:
        return dir_ / "missing.html";
      case Odd::kDanglingLink:
        fs::create_symlink(dir_ / "nowhere.html", dir_ / "link.html");
        return dir_ / "link.html";
      case Odd::kOverTheLimit:
        return SparseFile("limit.html", PAGE_FILE_SIZE_LIMIT);
      case Odd::kOverTheFlash:
        return SparseFile("flash.html", UPLOAD_SIZE_MAX + 1);
      case Odd::kEmpty:
        return SparseFile("empty.html", 0);
      case Odd::kLargest:
        return SparseFile("largest.html", UPLOAD_SIZE_MAX);
    }
    return {};
  }
};

// A named file is refused with its reason and leaves the image reset; a FIFO or a device is
// refused without being opened for reading (a blocking open of the FIFO would hang here).
TEST_P(OddPageFileTest, NamedFile) {
  const OddFileCase& c = GetParam();
  const fs::path path = Make(c.odd);
  auto image = std::make_unique<PageImage>();
  // Leftovers of an earlier transfer. Without a reset, page 40 would raise the total of a refused
  // case from 0 to 1.
  image->image[5] = 0xAA;
  image->page_state[40].store(PAGE_DONE);

  const PreparedUpload prepared = PrepareUpload(*image, PageSource::File(path.string()));
  EXPECT_EQ(c.status, prepared.status);
  EXPECT_EQ(c.error, prepared.file.error);
  EXPECT_EQ(c.bytes, prepared.file.bytes);
  EXPECT_FALSE(prepared.file.default_page);
  EXPECT_EQ(c.pages, CountPages(*image).total);
  EXPECT_EQ(c.pages, prepared.pages.total);
  // Byte 5 lies in page 0, before both the directory page and the file, so only the reset can have
  // cleared it.
  EXPECT_EQ(0, image->image[5]);
  if (c.status == PrepareStatus::kPlaced) {
    // The directory page lies before the file and is taken off: the empty file has 2 pages and
    // ends at 0x2000 + 0x100 = 0x2100.
    EXPECT_EQ(FILE_START_OFFSET + (c.pages - 1) * PAGE_SIZE, prepared.end);
  }
  // Nothing is written for a file that must exist.
  EXPECT_EQ(c.odd != Odd::kMissing, fs::exists(fs::symlink_status(path)));
  EXPECT_FALSE(fs::exists(dir_ / "nowhere.html"));
}

// The dialog's rule differs only where the file cannot be opened: the default page stands
// in, and is written to the path when nothing is there.
TEST_P(OddPageFileTest, DialogFile) {
  const OddFileCase& c = GetParam();
  const fs::path path = Make(c.odd);
  auto image = std::make_unique<PageImage>();
  const PreparedUpload prepared =
      PrepareUpload(*image, PageSource::FileOrDefaultPage(path.string()));
  // Rows other than kMissing and kDanglingLink behave as with a named file: a FIFO, a device or an
  // oversized file is not replaced by the default page.
  if (c.error != FileError::kNotFound) {
    EXPECT_EQ(c.status, prepared.status);
    EXPECT_EQ(c.error, prepared.file.error);
    EXPECT_EQ(c.pages, CountPages(*image).total);
    return;
  }
  ASSERT_EQ(PrepareStatus::kPlaced, prepared.status);
  EXPECT_TRUE(prepared.file.default_page);
  EXPECT_EQ(8, CountPages(*image).total);
  EXPECT_EQ(0, std::memcmp(image->image.data() + FILE_START_OFFSET, DefaultPage().data(),
                           DefaultPage().size()));
  // Written to a missing path; never through the dangling link.
  EXPECT_EQ(c.odd == Odd::kMissing, fs::is_regular_file(path));
  EXPECT_FALSE(fs::exists(dir_ / "nowhere.html"));
}

// The largest file is 352254 bytes; with its NUL it rounds up to 352256, which is 1376 pages, and
// the directory page makes 1377. Case names become part of the test names, so they must be unique
// and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, OddPageFileTest,
    ::testing::Values(
        OddFileCase{"Fifo", Odd::kFifo, PrepareStatus::kNotLoaded, FileError::kNotRegular, 0, 0},
        OddFileCase{"DevZero", Odd::kDevZero, PrepareStatus::kNotLoaded, FileError::kNotRegular, 0,
                    0},
        OddFileCase{"Directory", Odd::kDirectory, PrepareStatus::kNotLoaded, FileError::kNotRegular,
                    0, 0},
        OddFileCase{"Missing", Odd::kMissing, PrepareStatus::kNotLoaded, FileError::kNotFound, 0,
                    0},
        OddFileCase{"DanglingLink", Odd::kDanglingLink, PrepareStatus::kNotLoaded,
                    FileError::kNotFound, 0, 0},
        // Not read at all.
        OddFileCase{"OneByteOverTheReadLimit", Odd::kOverTheLimit, PrepareStatus::kTooLarge,
                    FileError::kTooLarge, PAGE_FILE_SIZE_LIMIT, 0},
        // Read, and then too large to place behind the directory page.
        OddFileCase{"OneByteOverTheFlash", Odd::kOverTheFlash, PrepareStatus::kTooLarge,
                    FileError::kNone, UPLOAD_SIZE_MAX + 1, 0},
        // A page of NULs and the directory page.
        OddFileCase{"Empty", Odd::kEmpty, PrepareStatus::kPlaced, FileError::kNone, 0, 2},
        OddFileCase{"Largest", Odd::kLargest, PrepareStatus::kPlaced, FileError::kNone,
                    UPLOAD_SIZE_MAX, 1377}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PrepareUploadTest, DefaultPageLandsBehindTheDirectoryPage) {
  auto image = std::make_unique<PageImage>();
  const PreparedUpload prepared = PrepareUpload(*image, PageSource::DefaultPage());
  ASSERT_EQ(PrepareStatus::kPlaced, prepared.status);
  EXPECT_TRUE(prepared.file.default_page);
  EXPECT_EQ(DefaultPage(), Loaded(prepared.file));
  // 0x2000 plus 7 pages of 256 bytes.
  EXPECT_EQ(0x2700u, prepared.end);
  EXPECT_EQ(8, prepared.pages.total);
  EXPECT_EQ(0, prepared.pages.done);
  EXPECT_EQ(0, std::memcmp(image->image.data() + 0x2000, DefaultPage().data(), 1731));
  // The directory holds the first page of the file, 32, and then its 16-bit complement, 0x10000 -
  // 32 = 0xFFE0, both little-endian.
  const uint8_t* directory = image->image.data() + PAGE_DIRECTORY * PAGE_SIZE;
  EXPECT_EQ(PAGE_FILE_START, LoadLe16(directory));
  EXPECT_EQ(static_cast<uint16_t>(0x10000 - PAGE_FILE_START), LoadLe16(directory + 2));
}

}  // namespace
}  // namespace linkprobe::transfer
