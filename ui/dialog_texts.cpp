// The mapping from outcomes to the dialog's result texts.
#include "ui/dialog_texts.h"

#include <cstdio>

namespace linkprobe::ui {

// Picks result-box texts: fixed constants for a decided outcome, a formatted percentage while a
// transfer's pages are still being accepted.
const char* ResultText(net::ReplyOutcome outcome) {
  switch (outcome) {
    case net::ReplyOutcome::kDone:
      return kTextOk;
    case net::ReplyOutcome::kRefused:
      return kTextRefused;
    case net::ReplyOutcome::kPasswordChanged:
      return kTextPasswordChanged;
    case net::ReplyOutcome::kUnverified:
      return kTextReceiveFailed;
  }
  // Reached only by a value that matches no enumerator; it reads as a failed receive, never as
  // success.
  return kTextReceiveFailed;
}

std::string ProgressText(const transfer::TransferProgress& progress) {
  switch (progress.kind) {
    case transfer::ProgressKind::kFailed:
      return kTextTransferFailed;
    case transfer::ProgressKind::kComplete:
      return kTextTransferDone;
    case transfer::ProgressKind::kPageAccepted:
      break;
  }
  char text[32];
  // The number is padded to two columns: 5 gives "已写入  5%", 42 gives "已写入 42%".
  std::snprintf(text, sizeof text, "已写入 %2d%%",
                transfer::ProgressPercent(progress.done, progress.total));
  return text;
}

}  // namespace linkprobe::ui
