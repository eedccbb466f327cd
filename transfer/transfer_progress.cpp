// What a WM_FILE_PROGRESS means, and the percentage it shows.
#include <cmath>

#include "transfer/transfer_engine.h"

namespace linkprobe::transfer {

TransferProgress ProgressOf(int64_t lparam, int done, int total) {
  TransferProgress p{ProgressKind::kPageAccepted, done, total};
  if (lparam != 0) {
    p.kind = ProgressKind::kFailed;
  } else if (done == total) {
    p.kind = ProgressKind::kComplete;
  }
  return p;
}

TransferProgress ProgressOf(int64_t lparam, const PageImage& image) {
  const PageCounts counts = CountPages(image);
  return ProgressOf(lparam, counts.done, counts.total);
}

int ProgressPercent(int done, int total) {
  // Both steps are rounded to single precision: 21 of 40 gives 52.499996, not 52.5.
  const auto ratio = static_cast<float>(static_cast<double>(done) / total);
  const auto percent = static_cast<float>(static_cast<double>(ratio) * 100.0);
  // printf would round an exact half to even (12.5 to 12); halves are shown rounded up.
  return static_cast<int>(std::floor(static_cast<double>(percent) + 0.5));
}

}  // namespace linkprobe::transfer
