// The result box text for WM_FILE_PROGRESS.
#include <cmath>
#include <cstdio>

#include "transfer/transfer_engine.h"

namespace linkprobe::transfer {

std::string ProgressText(int64_t lparam, int done, int total) {
  if (lparam != 0) return "写入失败";
  if (done == total) return "写入完成";
  // Both steps are rounded to single precision: 21 of 40 gives 52.499996, not 52.5.
  const auto ratio = static_cast<float>(static_cast<double>(done) / total);
  const auto percent = static_cast<float>(static_cast<double>(ratio) * 100.0);
  // printf would round an exact half to even (12.5 to 12); halves are shown rounded up.
  const auto whole = static_cast<int>(std::floor(static_cast<double>(percent) + 0.5));
  char text[32];
  std::snprintf(text, sizeof text, "已写入 %2d%%", whole);
  return text;
}

std::string ProgressText(int64_t lparam, const PageImage& image) {
  const PageCounts counts = CountPages(image);
  return ProgressText(lparam, counts.done, counts.total);
}

}  // namespace linkprobe::transfer
