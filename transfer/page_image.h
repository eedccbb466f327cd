// The tool's copy of the device's 1408 flash pages and their transfer states, and the
// placement of a file behind the directory page.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

#include "protocol/packet.h"

namespace linkprobe::transfer {

inline constexpr uint8_t PAGE_PENDING = 0;
inline constexpr uint8_t PAGE_IDLE = 1;
inline constexpr uint8_t PAGE_DONE = 2;
inline constexpr uint32_t FILE_START_OFFSET = PAGE_FILE_START * PAGE_SIZE;  // 0x2000

struct PageImage {
  PageImage() { Reset(); }
  // Every byte of the image 0, every page PAGE_IDLE.
  void Reset();

  std::array<uint8_t, IMAGE_SIZE> image{};
  // Written by the receiver thread during a transfer while the window thread counts them.
  std::array<std::atomic<uint8_t>, PAGE_COUNT> page_state{};
};

// Places `size` bytes at the start offset rounded up to 256, NUL-pads to the next multiple
// of 256 (at least one NUL), marks those pages and the directory page 31 pending, and writes
// the start page and its negation into page 31. Returns the padded length, or -1 when
// start + size + 1 >= 0x58000 (nothing changed; *start holds the rounded start).
int32_t PlaceFile(PageImage& image, uint32_t size, const uint8_t* data, uint32_t* start);

// Pages of the transfer (pending or done) and those done.
struct PageCounts {
  int total = 0;
  int done = 0;
};
PageCounts CountPages(const PageImage& image);

}  // namespace linkprobe::transfer
