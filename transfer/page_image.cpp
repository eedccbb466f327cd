// The page image: reset, placement of a file behind the directory page, and page counts.
#include "transfer/page_image.h"

#include <cstring>

namespace linkprobe::transfer {

void PageImage::Reset() {
  image.fill(0);
  for (auto& state : page_state) state.store(PAGE_IDLE, std::memory_order_relaxed);
}

int32_t PlaceFile(PageImage& image, uint32_t size, const uint8_t* data, uint32_t* start) {
  // The rounding is done in 64 bits so that a start near the top of the 32-bit range cannot
  // wrap round to a small offset and be accepted.
  const uint64_t rounded = (static_cast<uint64_t>(*start) + 255) & ~uint64_t{0xFF};
  *start = static_cast<uint32_t>(rounded);
  const uint64_t length = size;
  // The NUL that ends the file must fit with a byte to spare.
  if (rounded + length + 1 >= IMAGE_SIZE) return -1;

  const auto s = static_cast<std::size_t>(rounded);
  const auto l = static_cast<std::size_t>(length);
  if (l != 0) std::memcpy(image.image.data() + s, data, l);
  const std::size_t padded = (l + 1 + PAGE_SIZE - 1) / PAGE_SIZE * PAGE_SIZE;
  std::memset(image.image.data() + s + l, 0, padded - l);

  const std::size_t first_page = s / PAGE_SIZE;
  for (std::size_t page = first_page; page < first_page + padded / PAGE_SIZE; ++page) {
    image.page_state[page].store(PAGE_PENDING, std::memory_order_relaxed);
  }

  const auto start_page = static_cast<uint16_t>(first_page);
  uint8_t* directory = image.image.data() + std::size_t{PAGE_DIRECTORY} * PAGE_SIZE;
  StoreLe16(directory, start_page);
  StoreLe16(directory + 2, static_cast<uint16_t>(0x10000u - start_page));
  image.page_state[PAGE_DIRECTORY].store(PAGE_PENDING, std::memory_order_relaxed);

  *start += static_cast<uint32_t>(padded);
  return static_cast<int32_t>(padded);
}

PageCounts CountPages(const PageImage& image) {
  PageCounts counts;
  for (const auto& entry : image.page_state) {
    const uint8_t state = entry.load(std::memory_order_relaxed);
    if (state == PAGE_PENDING || state == PAGE_DONE) ++counts.total;
    if (state == PAGE_DONE) ++counts.done;
  }
  return counts;
}

}  // namespace linkprobe::transfer
