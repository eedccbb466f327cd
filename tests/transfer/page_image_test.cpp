// Placement of a file behind the directory page, and the page counts.
#include <gtest/gtest.h>

#include <vector>

#include "transfer/page_image.h"

namespace linkprobe::transfer {
namespace {

// File bytes that are never 0, so the NUL padding can be told apart from the file.
std::vector<uint8_t> FileBytes(std::size_t size) {
  // The values run from 1 to 251 and then start again. As 251 does not divide the page size of
  // 256, a file shifted by a page shows up: byte 0 is 1, byte 256 is 6.
  std::vector<uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i % 251 + 1);
  return bytes;
}

struct PlaceCase {
  const char* name;
  uint32_t start;
  uint32_t size;
  int32_t result;          // padded length, or -1
  uint32_t start_after;    // *start afterwards
  std::size_t first_page;  // of the file
  std::size_t file_pages;  // pending pages of the file (without page 31)
  uint8_t directory[4];    // bytes 0..3 of page 31
};

class PlaceFileTest : public ::testing::TestWithParam<PlaceCase> {};

TEST_P(PlaceFileTest, PlacesFileAndMarksExactlyItsPages) {
  const PlaceCase& c = GetParam();
  auto image = std::make_unique<PageImage>();
  const std::vector<uint8_t> file = FileBytes(c.size);
  uint32_t start = c.start;

  // For the empty case file.data() may be null, which is fine as long as no byte is read through
  // it.
  ASSERT_EQ(c.result, PlaceFile(*image, c.size, file.data(), &start));
  EXPECT_EQ(c.start_after, start);

  // A refusal must leave the image as it was; start is the one thing that may have changed.
  if (c.result < 0) {
    for (uint8_t byte : image->image) ASSERT_EQ(0, byte);
    for (const auto& state : image->page_state) ASSERT_EQ(PAGE_IDLE, state.load());
    return;
  }

  const std::size_t s = c.first_page * PAGE_SIZE;
  const std::size_t n = static_cast<std::size_t>(c.result);
  EXPECT_EQ(0u, n % PAGE_SIZE);
  // Together with the next check this pins n to the smallest whole number of pages that holds the
  // file and at least one NUL.
  EXPECT_GE(n, std::size_t{c.size} + 1);
  EXPECT_LT(n, std::size_t{c.size} + 1 + PAGE_SIZE);
  // Walks the whole image, so a stray write outside the file and the four directory bytes is
  // caught as well.
  for (std::size_t i = 0; i < IMAGE_SIZE; ++i) {
    uint8_t expected = 0;
    if (i >= s && i < s + c.size) expected = file[i - s];
    if (i >= PAGE_DIRECTORY * PAGE_SIZE && i < PAGE_DIRECTORY * PAGE_SIZE + 4) {
      expected = c.directory[i - PAGE_DIRECTORY * PAGE_SIZE];
    }
    ASSERT_EQ(expected, image->image[i]) << "offset " << i;
  }
  for (std::size_t page = 0; page < PAGE_COUNT; ++page) {
    const bool pending =
        page == PAGE_DIRECTORY || (page >= c.first_page && page < c.first_page + c.file_pages);
    ASSERT_EQ(pending ? PAGE_PENDING : PAGE_IDLE, image->page_state[page].load())
        << "page " << page;
  }
  const PageCounts counts = CountPages(*image);
  EXPECT_EQ(static_cast<int>(c.file_pages) + 1, counts.total);
  EXPECT_EQ(0, counts.done);
}

// A 255-byte file and its NUL fill one page; 256 bytes need a second. 352255 bytes would end
// exactly at the image end, 0x58000, and are still refused. Start 0x2001 rounds up to 0x2100, page
// 33, so the directory holds 0x21 and 0xFFDF. With 352000 bytes from there the end would be
// 0x58100, so the file is refused but start stays rounded. 0xFFFFFF01 wraps to 0 when rounded in
// 32 bits, and that must be refused too.
INSTANTIATE_TEST_SUITE_P(
    Cases, PlaceFileTest,
    ::testing::Values(
        PlaceCase{"Empty", 0x2000, 0, 256, 0x2100, 32, 1, {0x20, 0x00, 0xE0, 0xFF}},
        PlaceCase{"NulIsLastByteOfPage", 0x2000, 255, 256, 0x2100, 32, 1, {0x20, 0x00, 0xE0, 0xFF}},
        PlaceCase{
            "FullPageNeedsAnother", 0x2000, 256, 512, 0x2200, 32, 2, {0x20, 0x00, 0xE0, 0xFF}},
        PlaceCase{"DefaultPageSize", 0x2000, 1731, 1792, 0x2700, 32, 7, {0x20, 0x00, 0xE0, 0xFF}},
        PlaceCase{
            "LargestAccepted", 0x2000, 352254, 352256, 0x58000, 32, 1376, {0x20, 0x00, 0xE0, 0xFF}},
        PlaceCase{"OneByteTooMany", 0x2000, 352255, -1, 0x2000, 0, 0, {}},
        PlaceCase{"StartRoundedUp", 0x2001, 10, 256, 0x2200, 33, 1, {0x21, 0x00, 0xDF, 0xFF}},
        PlaceCase{"RefusedKeepsRoundedStart", 0x2001, 352000, -1, 0x2100, 0, 0, {}},
        PlaceCase{"StartPastImage", 0x58000, 0, -1, 0x58000, 0, 0, {}},
        PlaceCase{"StartNearTopOfRange", 0xFFFFFF01u, 0, -1, 0, 0, 0, {}}),
    [](const ::testing::TestParamInfo<PlaceCase>& info) { return info.param.name; });

TEST(PageImageTest, ResetClearsBytesAndStates) {
  auto image = std::make_unique<PageImage>();
  const std::vector<uint8_t> file = FileBytes(600);
  uint32_t start = FILE_START_OFFSET;
  ASSERT_EQ(768, PlaceFile(*image, 600, file.data(), &start));
  // A done page still counts in the total: 600 bytes and a NUL take 3 pages, the directory page
  // makes 4, and one of them is now done.
  image->page_state[32].store(PAGE_DONE);
  EXPECT_EQ(4, CountPages(*image).total);
  EXPECT_EQ(1, CountPages(*image).done);

  image->Reset();
  for (uint8_t byte : image->image) ASSERT_EQ(0, byte);
  for (const auto& state : image->page_state) ASSERT_EQ(PAGE_IDLE, state.load());
  EXPECT_EQ(0, CountPages(*image).total);
}

// The given size sets the end of the file, not the first NUL: all 3 bytes are placed and padded to
// one page.
TEST(PageImageTest, NulInsideFileIsCopiedLikeAnyByte) {
  auto image = std::make_unique<PageImage>();
  const uint8_t file[] = {'a', 0, 'b'};
  uint32_t start = FILE_START_OFFSET;
  ASSERT_EQ(256, PlaceFile(*image, 3, file, &start));
  EXPECT_EQ('a', image->image[0x2000]);
  EXPECT_EQ(0, image->image[0x2001]);
  EXPECT_EQ('b', image->image[0x2002]);
}

}  // namespace
}  // namespace linkprobe::transfer
