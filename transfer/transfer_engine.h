// The stop-and-wait page transfer: the receiver thread sends the lowest pending page, accepts
// acknowledgements that echo a page still waiting, repeats from the third second without
// progress (once a second) and gives up at the seventh. Progress reaches the window thread as
// WM_FILE_PROGRESS.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "net/net_core.h"
#include "net/transfer_hooks.h"
#include "transfer/page_image.h"

namespace linkprobe::transfer {

// Calendar time in whole seconds; a seam so tests can move time without sleeping.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual int64_t Now() = 0;
};
class SystemClock final : public Clock {
 public:
  int64_t Now() override;
};

// When to repeat the waiting page and when to give up, from the time since the last
// progress. Decide runs on every pass of the receive loop (up to 20 a second, more while
// datagrams arrive), so a policy paces its own repeats: kRepeat sends one copy.
class RepeatPolicy {
 public:
  enum class Action { kWait, kRepeat, kFail };
  virtual ~RepeatPolicy() = default;
  // Receiver thread only, while a transfer runs.
  virtual Action Decide(int64_t now, int64_t last_progress_time) = 0;
  // Called after every page send (the next page or a repeat), for policies that pace.
  virtual void OnSent() {}
  // The longest the receive loop may wait between two decisions while a transfer runs.
  virtual int MaxWaitMs() const { return 50; }
};
// The dialog's rule, with E the whole seconds since the last progress taken as an unsigned
// difference (a clock set back fails at once): nothing while E <= 2, one repeat in each
// second of E = 3..6 (at most four per stalled page), fail at E >= 7. The clock has
// whole-second resolution, so one copy per reading of it is the finest pace the rule can
// name; a repeat on every pass would send up to twenty copies a second of a page the device
// may merely be slow to answer.
class DefaultRepeatPolicy final : public RepeatPolicy {
 public:
  Action Decide(int64_t now, int64_t last_progress_time) override;

 private:
  // The second of the last repeat and the progress time it was counted from.
  bool repeated_ = false;
  int64_t repeat_now_ = 0;
  int64_t repeat_progress_time_ = 0;
};

class TransferEngine final : public net::TransferHooks {
 public:
  TransferEngine(net::NetCore& core, net::MessageSink& sink, PageImage& image, Clock& clock,
                 RepeatPolicy& policy);

  // Window thread, after the image was prepared (PrepareUpload): the row becomes the current
  // target, last_progress_time is set to 0 and transfer_active is raised last.
  void Start(const MacAddress& mac, const UnitId& unit_id);

  bool TransferActive() const override;
  void TransferTick() override;
  // An acknowledgement counts only for a page of this transfer that is still PAGE_PENDING.
  // Pages outside the file (IDLE, all zero in the image and so easy to echo) and pages
  // already done are ignored: they renew no time, send nothing and post nothing, so neither a
  // device that answers every copy nor a forger keeps a transfer alive or multiplies it.
  void AcceptPageAck(const uint8_t* reply) override;
  int ReceiveWaitMs() const override;

  // Receiver thread: sends the lowest pending page; -1 (and the flag cleared) when none.
  int SendNextPage();

 private:
  bool AwaitsAckFor(uint16_t page) const;

  net::NetCore& core_;
  net::MessageSink& sink_;
  PageImage& image_;
  Clock& clock_;
  RepeatPolicy& policy_;
  // The device of the running transfer, copied at the start and published with the flag,
  // so the receiver thread never reads a target the window thread might be changing.
  MacAddress target_mac_{};
  UnitId target_unit_id_{};
  // The page last sent, -1 before the first send of a transfer. Receiver thread, except
  // that Start resets it before it raises the flag.
  int in_flight_page_ = -1;
  std::atomic<uint8_t> transfer_active_{0};
  std::atomic<int64_t> last_progress_time_{0};
};

// What a WM_FILE_PROGRESS means: the transfer failed (lParam not 0), every page is done, or
// one more page was accepted with `done` of `total` pages now confirmed.
enum class ProgressKind { kPageAccepted, kComplete, kFailed };
struct TransferProgress {
  ProgressKind kind = ProgressKind::kPageAccepted;
  int done = 0;
  int total = 0;
};
TransferProgress ProgressOf(int64_t lparam, const PageImage& image);
TransferProgress ProgressOf(int64_t lparam, int done, int total);

// The whole percent shown for `done` of `total` (total > 0): both steps of the division are
// rounded to single precision, and an exact half is rounded up.
int ProgressPercent(int done, int total);

}  // namespace linkprobe::transfer
