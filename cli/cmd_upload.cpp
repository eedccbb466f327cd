// `upload`: a web page file (or the built-in page) written into a device's flash by the
// transfer engine, in steps: prepare the image, open the session with one engine per
// endpoint, probe the device with a read, run the engine until it ends, report. `upload
// --page FILE DEVICE...` writes the file, read and prepared once, into several devices over
// one session, --parallel of them at a time: each device's pages are a chain of requests of
// its own (the read first, then one page write at a time, each sealed under the device's
// password and repeated on the device's own timer) in the session's fleet run. A summary in
// the order given ends it.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <sstream>

#include "cli/commands.h"
#include "cli/console.h"
#include "cli/device_command.h"
#include "cli/fleet_run.h"
#include "cli/input_file.h"
#include "cli/paced_repeat_policy.h"
#include "cli/report.h"
#include "net/device_table.h"
#include "protocol/address_text.h"
#include "protocol/requests.h"
#include "transfer/page_image.h"
#include "transfer/transfer_engine.h"
#include "transfer/upload.h"

namespace linkprobe::cli {
namespace {

// An upload that has heard nothing from its engine for this long has lost it.
constexpr auto kEngineSilence = std::chrono::seconds(12);

// A bar on a terminal, a line per percent otherwise.
class ProgressDisplay {
 public:
  ProgressDisplay() : tty_(StderrIsTerminal()) {}

  void Show(int done, int total) {
    if (total <= 0) return;
    const int percent = static_cast<int>(static_cast<int64_t>(done) * 100 / total);
    if (tty_) {
      constexpr int kWidth = 40;
      const int filled = static_cast<int>(static_cast<int64_t>(done) * kWidth / total);
      std::fprintf(stderr, "\r[%s%s] %3d%% %d/%d pages", std::string(filled, '#').c_str(),
                   std::string(kWidth - filled, '.').c_str(), percent, done, total);
      std::fflush(stderr);
      shown_bar_ = true;
    } else if (percent != last_percent_) {
      std::fprintf(stderr, "upload: %d%% (%d/%d pages)\n", percent, done, total);
      last_percent_ = percent;
    }
  }
  void End() {
    if (shown_bar_) std::fputc('\n', stderr);
    shown_bar_ = false;
  }

 private:
  bool tty_;
  bool shown_bar_ = false;
  int last_percent_ = -1;
};

// How the engine loop ended.
struct TransferEnd {
  bool finished = false;
  Session::Trouble trouble;
  double seconds = 0;
  transfer::PageCounts pages;
};

// One device of a batch: what was asked for, what answered, and how it ended.
struct BatchEntry {
  std::string text;  // the device as given on the command line (or its MAC for --all)
  std::optional<FoundDevice> device;
  int code = kExitOk;
  std::string result;  // done, refused, unverified, no answer
  std::string error;
  double seconds = 0;
  transfer::PageCounts pages;
};

// A page waits this long for its acknowledgement before the device counts as silent (the
// time without progress after which the engine gives up).
constexpr auto kPageGiveUp = std::chrono::seconds(PacedRepeatPolicy::kFailSeconds);
// Without --retry-after a page is repeated as the engine's default rule repeats it: from the
// third second without an acknowledgement, then once a second.
constexpr auto kDefaultFirstRepeat = std::chrono::seconds(3);
constexpr auto kDefaultRepeatEvery = std::chrono::seconds(1);

// What every device of a batch is given: the prepared image and its pages, the read's
// time-out, and how pages are repeated.
struct BatchPlan {
  const transfer::PageImage* image = nullptr;
  std::vector<uint16_t> pages;  // the pages the preparation left pending, lowest first
  Clock::duration read_timeout{};
  std::optional<RetryAfter> retry;
  std::string source;  // the file's name for the notes
  std::size_t bytes = 0;
};

// A batch's notes and progress on stderr, on the window thread. With one device at a time
// each device is shown as a single upload shows it (its note, its own count of pages) and the
// notes keep the order of the devices; with several in flight one count covers the batch:
// every device's pages, less the unconfirmed ones of devices that failed.
class BatchProgress {
 public:
  BatchProgress(const Reporter& out, const BatchPlan& plan, const std::vector<BatchEntry>& entries,
                bool one_at_a_time)
      : out_(out), plan_(plan), entries_(entries), one_at_a_time_(one_at_a_time) {
    const int pages = static_cast<int>(plan_.pages.size());
    std::size_t devices = 0;
    for (const BatchEntry& e : entries_) devices += e.device ? 1 : 0;
    if (one_at_a_time_) return;
    NoteMissing(entries_.size());
    if (devices == 0) return;
    total_ = pages * static_cast<int>(devices);
    out_.Note("uploading " + plan_.source + " (" + std::to_string(plan_.bytes) + " bytes, " +
              std::to_string(pages) + " pages) to " + std::to_string(devices) + " devices");
    display_.Show(0, total_);
  }

  // The device's read proved its password; its pages go out now.
  void Started(const BatchEntry& e) {
    if (!one_at_a_time_) return;
    NoteMissing(Index(e));
    out_.Note("uploading " + plan_.source + " (" + std::to_string(plan_.bytes) + " bytes, " +
              std::to_string(plan_.pages.size()) + " pages) to " + Describe(*e.device));
    display_ = ProgressDisplay();
    display_.Show(0, e.pages.total);
  }
  void Confirmed(const BatchEntry& e) {
    if (one_at_a_time_) return display_.Show(e.pages.done, e.pages.total);
    display_.Show(++done_, total_);
  }
  // The device's result is in `e`.
  void Ended(const BatchEntry& e) {
    if (one_at_a_time_) NoteMissing(Index(e));
    display_.End();
    if (e.code != kExitOk) out_.Note(e.error);
    if (!one_at_a_time_) {
      total_ -= e.pages.total - e.pages.done;
      display_.Show(done_, total_);
    }
  }
  void Finish() {
    display_.End();
    if (one_at_a_time_) NoteMissing(entries_.size());
  }

 private:
  std::size_t Index(const BatchEntry& e) const {
    return static_cast<std::size_t>(&e - entries_.data());
  }
  // The notes of the devices that did not answer the discovery, up to entry `end`.
  void NoteMissing(std::size_t end) {
    for (; noted_ < end; ++noted_) {
      if (!entries_[noted_].device) out_.Note(entries_[noted_].error);
    }
    noted_ = std::max(noted_, end + 1);
  }

  const Reporter& out_;
  const BatchPlan& plan_;
  const std::vector<BatchEntry>& entries_;
  const bool one_at_a_time_;
  ProgressDisplay display_;
  std::size_t noted_ = 0;
  int done_ = 0;
  int total_ = 0;
};

// One device of a batch as a chain of requests in the session's fleet run: a read first (it
// proves the password and measures the round trip that starts the page timer), then each page
// in turn, the next one only once the device acknowledged the one before with its bytes.
// Its pages, its timer and its count are its own; its requests are sealed under its key.
class PageSteps final : public DeviceSteps {
 public:
  PageSteps(const BatchPlan& plan, BatchEntry& entry, const PasswordKey& key,
            BatchProgress& progress, const GlobalOptions& options)
      : plan_(plan),
        entry_(entry),
        key_(key),
        progress_(progress),
        options_(options),
        timer_(plan.retry
                   ? RetransmissionTimer(
                         plan.retry->automatic ? PacedRepeatPolicy::kMinInterval
                                               : PacedRepeatPolicy::Duration(plan.retry->interval),
                         PacedRepeatPolicy::kInitialInterval, PacedRepeatPolicy::kMaxInterval)
                   : RetransmissionTimer(kDefaultRepeatEvery, kDefaultRepeatEvery,
                                         kDefaultRepeatEvery)),
        who_(FormatMac(entry.device->entry.device_mac) + ": ") {
    entry_.pages = {static_cast<int>(plan_.pages.size()), 0};
  }

  std::optional<StepRequest> Next(const RequestResult* last) override {
    if (last == nullptr) {
      started_ = Clock::now();
      const RequestBytes read = ReadConfigRequest();
      return MakeStep(read.data(), key_, true, plan_.read_timeout, kResendEvery);
    }
    // Only a request that went out once measures a round trip.
    const bool measured = last->outcome == Outcome::kDone && last->repeats == 0;
    if (!reading_done_) {
      if (last->outcome != Outcome::kDone) {
        const Failure f = FailureOf(last->outcome, who_, "read before the upload", options_);
        return Finish(f.code, f.result, f.message.Joined());
      }
      if (measured) timer_.Sample(last->round_trip);
      reading_done_ = true;
      transfer_started_ = Clock::now();
      progress_.Started(entry_);
      return NextPage();
    }
    if (last->outcome == Outcome::kDone) {
      if (measured) timer_.Sample(last->round_trip);
      ++entry_.pages.done;
      progress_.Confirmed(entry_);
      return NextPage();
    }
    // A refusal or a failed check is anybody's to send; it counts only because the device's
    // acknowledgement did not come in the page's whole wait.
    const std::string progress = std::to_string(entry_.pages.done) + " of " +
                                 std::to_string(entry_.pages.total) + " pages confirmed";
    if (last->outcome == Outcome::kRefused) {
      return Finish(kExitFailed, "refused",
                    who_ + "the device refused a page: the password may be wrong; " + progress);
    }
    if (last->outcome == Outcome::kUnverified || last->outcome == Outcome::kPasswordChanged) {
      return Finish(kExitFailed, "unverified",
                    who_ + "upload failed, " + progress +
                        "; acknowledgements failed their check: the password may be wrong");
    }
    return Finish(kExitNoAnswer, "no answer",
                  who_ + "upload failed: no acknowledgement for 7 s, " + progress);
  }

 private:
  std::optional<StepRequest> NextPage() {
    const auto next = static_cast<std::size_t>(entry_.pages.done);
    if (next == plan_.pages.size()) {
      Finish(kExitOk, "done", "");
      entry_.seconds = std::chrono::duration<double>(Clock::now() - transfer_started_).count();
      return std::nullopt;
    }
    const uint16_t page = plan_.pages[next];
    const RequestBytes packet =
        WritePageRequest(page, plan_.image->image.data() + std::size_t{page} * PAGE_SIZE);
    StepRequest step = MakeStep(packet.data(), key_, false, kPageGiveUp);
    step.echoed = true;
    step.timer = timer_;
    if (!plan_.retry) step.first_repeat = kDefaultFirstRepeat;
    return step;
  }

  std::optional<StepRequest> Finish(int code, std::string result, std::string error) {
    entry_.code = code;
    entry_.result = std::move(result);
    entry_.error = std::move(error);
    entry_.seconds = std::chrono::duration<double>(Clock::now() - started_).count();
    progress_.Ended(entry_);
    return std::nullopt;
  }

  const BatchPlan& plan_;
  BatchEntry& entry_;
  const PasswordKey key_;
  BatchProgress& progress_;
  const GlobalOptions& options_;
  RetransmissionTimer timer_;  // this device's round trips
  const std::string who_;
  bool reading_done_ = false;
  Clock::time_point started_{};
  Clock::time_point transfer_started_{};
};

class Upload {
 public:
  Upload(const GlobalOptions& options, const std::optional<std::string>& file)
      : command_(options),
        out_(command_.out()),
        file_(file),
        source_(file ? *file : "the built-in default page") {}
  // The receiver threads call into the engines: stop them before the engines go.
  ~Upload() {
    if (session_made_) command_.session().Close();
  }

  int Run(const std::string& device, const std::string& retry_after);
  int RunMany(const std::vector<std::string>& devices, bool all, const std::string& retry_after);

 private:
  int ParseRetry(const std::string& retry_after);
  int Prepare();
  int ConnectSession(bool engines);
  int Connect(const std::string& device);
  int Probe();
  TransferEnd Transfer();
  int Report(const TransferEnd& end);

  // The batch: its devices resolved, written --parallel at a time, the summary.
  int BatchTargets(const std::vector<std::string>& devices, bool all,
                   std::vector<BatchEntry>* entries);
  int UploadAll(std::vector<BatchEntry>& entries);
  int Summary(const std::vector<BatchEntry>& entries);

  transfer::RepeatPolicy& policy() {
    return paced_ ? static_cast<transfer::RepeatPolicy&>(*paced_) : default_policy_;
  }

  DeviceCommand command_;
  const Reporter& out_;
  const std::optional<std::string>& file_;
  const std::string source_;
  std::optional<RetryAfter> retry_;
  std::unique_ptr<transfer::PageImage> image_ = std::make_unique<transfer::PageImage>();
  transfer::PreparedUpload prepared_;
  transfer::SystemClock clock_;
  transfer::DefaultRepeatPolicy default_policy_;
  std::optional<PacedRepeatPolicy> paced_;
  // One engine per endpoint for a single device, attached before the endpoints open; only
  // the one on the device's endpoint is started. A batch attaches none: its page
  // acknowledgements reach the fleet run as replies.
  std::vector<std::unique_ptr<transfer::TransferEngine>> engines_;
  bool session_made_ = false;
  FoundDevice device_;
};

int Upload::Run(const std::string& device, const std::string& retry_after) {
  int code = ParseRetry(retry_after);
  if (code == kExitOk) code = Prepare();
  if (code == kExitOk) code = Connect(device);
  if (code == kExitOk) code = Probe();
  if (code != kExitOk) return code;
  const TransferEnd end = Transfer();
  command_.session().Close();
  return Report(end);
}

int Upload::RunMany(const std::vector<std::string>& devices, bool all,
                    const std::string& retry_after) {
  int code = ParseRetry(retry_after);
  if (code == kExitOk) code = Prepare();
  if (code == kExitOk) code = ConnectSession(false);
  std::vector<BatchEntry> entries;
  if (code == kExitOk) code = BatchTargets(devices, all, &entries);
  if (code == kExitOk) code = UploadAll(entries);
  command_.session().Close();
  if (code != kExitOk) return code;
  return Summary(entries);
}

int Upload::ParseRetry(const std::string& retry_after) {
  if (retry_after.empty()) return kExitOk;
  RetryAfter parsed;
  if (!ParseRetryAfter(retry_after, &parsed)) {
    return out_.Fail(kExitUsage, "--retry-after: \"" + retry_after +
                                     "\" is neither auto nor milliseconds (1..60000)");
  }
  retry_ = parsed;
  return kExitOk;
}

// The file, or the default page; a named file that is missing is an error here, not a
// reason to write the default page over its path.
int Upload::Prepare() {
  prepared_ = transfer::PrepareUpload(
      *image_, file_ ? transfer::PageSource::File(*file_) : transfer::PageSource::DefaultPage());
  switch (prepared_.status) {
    case transfer::PrepareStatus::kPlaced:
      break;
    case transfer::PrepareStatus::kNotLoaded:
      return out_.Fail(
          kExitUsage,
          FileRefusalText("", source_, prepared_.file.error, prepared_.file.system_error,
                          prepared_.file.bytes, transfer::UPLOAD_SIZE_MAX));
    case transfer::PrepareStatus::kTooLarge:
      return out_.Fail(kExitUsage, source_ + " is too large for the device's flash (" +
                                       std::to_string(prepared_.file.bytes) + " bytes, at most " +
                                       std::to_string(transfer::UPLOAD_SIZE_MAX) + ")");
  }
  return kExitOk;
}

// The password, the session with an engine on each endpoint, then the device.
int Upload::Connect(const std::string& device) {
  const int code = ConnectSession(true);
  if (code != kExitOk) return code;
  return command_.ResolveOne(device, &device_);
}

int Upload::ConnectSession(bool engines) {
  int code = command_.ReadPassword();
  if (code != kExitOk) return code;
  if ((code = command_.MakeSession()) != kExitOk) return code;
  session_made_ = true;
  if (retry_) {
    paced_.emplace(retry_->automatic
                       ? std::nullopt
                       : std::optional<PacedRepeatPolicy::Duration>(retry_->interval));
  }
  Session& session = command_.session();
  for (std::size_t i = 0; engines && i < session.core_count(); ++i) {
    engines_.push_back(std::make_unique<transfer::TransferEngine>(session.core(i), session.sink(),
                                                                  *image_, clock_, policy()));
    session.core(i).endpoint().SetTransferHooks(engines_.back().get());
  }
  return command_.OpenSession();
}

// A read first: it shows a wrong password at once instead of after the engine's time-out,
// and it measures the round trip that starts the page repeats' retransmission timer.
int Upload::Probe() {
  const RequestResult probe = command_.ReadConfig(device_);
  if (probe.outcome != Outcome::kDone) {
    return OutcomeFailure(out_, device_, probe.outcome, "read before the upload",
                          command_.options());
  }
  if (paced_ && probe.repeats == 0) paced_->SeedRoundTrip(probe.round_trip);
  command_.session().TakeTrouble(device_);
  command_.session().TakeProgress();
  return kExitOk;
}

// Starts the engine on the device's endpoint and follows it until every page is confirmed,
// the engine gives up, or it falls silent. A refusal does not end it: anybody can send one,
// and the read before the upload verified the password, so it counts only when the pages
// are not all confirmed in the end.
TransferEnd Upload::Transfer() {
  Session& session = command_.session();
  transfer::TransferEngine& engine = *engines_[device_.core];
  const auto started = Clock::now();
  out_.Note("uploading " + source_ + " (" + std::to_string(prepared_.file.bytes) + " bytes, " +
            std::to_string(prepared_.pages.total) + " pages) to " + Describe(device_));
  engine.Start(device_.entry.device_mac, device_.entry.unit_id);

  ProgressDisplay display;
  display.Show(0, prepared_.pages.total);
  TransferEnd end;
  bool failed = false;
  Clock::time_point last_heard = Clock::now();
  while (!end.finished && !failed) {
    const Clock::duration slice =
        paced_ ? std::clamp<Clock::duration>(paced_->interval() / 4, std::chrono::milliseconds(1),
                                             std::chrono::milliseconds(50))
               : Clock::duration(kEngineSilence);
    const bool heard = session.Pump(Clock::now() + slice, [&] {
      const Session::Trouble t = session.TakeTrouble(device_);
      end.trouble.refused = end.trouble.refused || t.refused;
      end.trouble.unverified = end.trouble.unverified || t.unverified;
      return !session.TakeProgress().empty() || !engine.TransferActive();
    });
    if (heard) last_heard = Clock::now();
    // Progress counts come from the image itself; the messages only wake the loop. The flag
    // is read first: the engine marks the last page done before it lowers the flag, so a
    // lowered flag read here means the counts below are final.
    const bool active = engine.TransferActive();
    const transfer::PageCounts now = transfer::CountPages(*image_);
    display.Show(now.done, now.total);
    if (now.done == now.total) end.finished = true;
    if (!active && !end.finished) failed = true;
    if (Clock::now() - last_heard >= kEngineSilence) failed = true;
  }
  display.End();
  end.seconds = std::chrono::duration<double>(Clock::now() - started).count();
  end.pages = transfer::CountPages(*image_);
  return end;
}

// The devices of a batch in the order given, each once; with --all every device that answers
// within the time-out, in MAC order. A device named twice (by MAC and by alias, say) is
// written once.
int Upload::BatchTargets(const std::vector<std::string>& devices, bool all,
                         std::vector<BatchEntry>* entries) {
  Session& session = command_.session();
  std::vector<BatchEntry> list;
  if (all) {
    session.Discover(Clock::now() + command_.timeout(), [] { return false; });
    if (command_.table_full()) out_.Note(TableFullText(command_.options().max_devices));
    for (const FoundDevice& d : session.Devices()) {
      list.push_back({FormatMac(d.entry.device_mac), d, kExitOk, "", "", 0, {}});
    }
    std::stable_sort(list.begin(), list.end(), [](const BatchEntry& a, const BatchEntry& b) {
      return a.device->entry.device_mac < b.device->entry.device_mac;
    });
    if (list.empty()) {
      return out_.Fail(kExitNoAnswer, "no device answered within " + Seconds(command_.options()));
    }
  } else {
    std::vector<Selector> selectors;
    for (const auto& t : devices) selectors.push_back(ParseSelector(t));
    std::vector<std::optional<FoundDevice>> found;
    if (const int code = command_.Resolve(selectors, &found); code != kExitOk) return code;
    for (std::size_t i = 0; i < devices.size(); ++i) {
      list.push_back({devices[i], found[i], kExitOk, "", "", 0, {}});
      if (!found[i]) {
        list.back().code = kExitNoAnswer;
        list.back().result = "no answer";
        list.back().error =
            "no device \"" + devices[i] + "\" answered the discovery within " +
            Seconds(command_.options()) +
            MissingFromFullTable(command_.table_full(), command_.options().max_devices);
      }
    }
  }
  for (const BatchEntry& e : list) {
    const auto same = std::find_if(entries->begin(), entries->end(), [&](const BatchEntry& o) {
      return e.device && o.device && o.device->entry.device_mac == e.device->entry.device_mac;
    });
    if (same != entries->end()) {
      out_.Note("\"" + e.text + "\" names the same device as \"" + same->text +
                "\"; it is written once");
      continue;
    }
    entries->push_back(e);
  }
  return kExitOk;
}

// Every device that answered the discovery, --parallel at a time, each under its own
// password; the results land in `entries` in their order whatever order the devices finish in.
int Upload::UploadAll(std::vector<BatchEntry>& entries) {
  BatchPlan plan;
  plan.image = image_.get();
  plan.read_timeout = command_.timeout();
  plan.retry = retry_;
  plan.source = source_;
  plan.bytes = prepared_.file.bytes;
  for (std::size_t p = 0; p < PAGE_COUNT; ++p) {
    if (image_->page_state[p].load(std::memory_order_relaxed) == transfer::PAGE_PENDING) {
      plan.pages.push_back(static_cast<uint16_t>(p));
    }
  }
  std::vector<FoundDevice> devices;
  std::vector<BatchEntry*> taking;
  for (BatchEntry& e : entries) {
    if (!e.device) continue;  // no answer to the discovery: no pages either
    devices.push_back(*e.device);
    taking.push_back(&e);
  }
  std::vector<PasswordKey> keys;
  if (const int code = KeysFor(command_, devices, &keys); code != kExitOk) return code;

  const auto window =
      std::min<std::size_t>(static_cast<std::size_t>(command_.options().parallel), devices.size());
  BatchProgress progress(out_, plan, entries, window <= 1);
  std::vector<PageSteps> chains;
  chains.reserve(devices.size());  // the fleet run holds pointers to them
  std::vector<DeviceSteps*> steps;
  for (std::size_t i = 0; i < devices.size(); ++i) {
    chains.emplace_back(plan, *taking[i], keys[i], progress, command_.options());
    steps.push_back(&chains.back());
  }
  RunSteps(command_, devices, steps);
  progress.Finish();
  return kExitOk;
}

int Upload::Summary(const std::vector<BatchEntry>& entries) {
  bool any_failed = false, any_silent = false;
  std::vector<std::vector<std::string>> rows = {
      {"DEVICE", "MAC", "ALIAS", "RESULT", "PAGES", "SECONDS"}};
  json results = json::array();
  for (const BatchEntry& e : entries) {
    any_failed = any_failed || e.code == kExitFailed;
    any_silent = any_silent || e.code == kExitNoAnswer;
    std::ostringstream seconds;
    seconds.setf(std::ios::fixed);
    seconds.precision(2);
    seconds << e.seconds;
    const std::string mac = e.device ? FormatMac(e.device->entry.device_mac) : "-";
    rows.push_back({e.text, mac, e.device ? Alias(e.device->entry) : "-", e.result,
                    std::to_string(e.pages.done) + "/" + std::to_string(e.pages.total),
                    e.device ? seconds.str() : "-"});
    json r{{"device", e.text}, {"result", e.result}};
    if (e.device) r["found"] = DeviceJson(*e.device);
    r["pages_done"] = e.pages.done;
    r["pages"] = e.pages.total;
    r["seconds"] = e.seconds;
    if (e.code != kExitOk) r["error"] = e.error;
    results.push_back(std::move(r));
  }
  const int code = any_failed ? kExitFailed : any_silent ? kExitNoAnswer : kExitOk;
  std::size_t done = 0;
  for (const BatchEntry& e : entries) done += e.code == kExitOk ? 1 : 0;
  out_.Note(std::to_string(done) + " of " + std::to_string(entries.size()) + " devices took " +
            source_);
  if (out_.as_json()) {
    json doc{{"ok", code == kExitOk}};
    if (code != kExitOk) doc["exit"] = code;
    if (command_.table_full()) doc["table_full"] = true;
    doc["file"] = source_;
    doc["bytes"] = prepared_.file.bytes;
    doc["results"] = std::move(results);
    out_.Print(doc);
  } else {
    PrintTable(rows);
  }
  return code;
}

int Upload::Report(const TransferEnd& end) {
  json extra;
  extra["pages_done"] = end.pages.done;
  extra["pages"] = end.pages.total;
  extra["seconds"] = end.seconds;
  const std::string who = FormatMac(device_.entry.device_mac) + ": ";
  if (!end.finished && end.trouble.refused) {
    return out_.Fail(kExitFailed, who + "the device refused a page: the password may be wrong",
                     extra);
  }
  if (!end.finished) {
    const std::string progress = std::to_string(end.pages.done) + " of " +
                                 std::to_string(end.pages.total) + " pages confirmed";
    if (end.trouble.unverified) {
      return out_.Fail(kExitFailed,
                       who + "upload failed, " + progress +
                           "; acknowledgements failed their check: the password may be wrong",
                       extra);
    }
    return out_.Fail(kExitNoAnswer, who + "upload failed: no acknowledgement for 7 s, " + progress,
                     extra);
  }
  const double interval_ms =
      paced_ ? std::chrono::duration<double, std::milli>(paced_->interval()).count() : 0;
  std::ostringstream summary;
  summary.precision(3);
  summary << who << "upload complete: " << end.pages.total << " pages in " << end.seconds << " s";
  if (paced_)
    summary << ", repeats " << paced_->repeats() << ", repeat interval " << interval_ms << " ms";
  out_.Note(summary.str());
  if (out_.as_json()) {
    json doc{{"ok", true}, {"result", "written"}, {"device", DeviceJson(device_)}};
    doc["bytes"] = prepared_.file.bytes;
    doc["pages"] = end.pages.total;
    doc["seconds"] = end.seconds;
    if (paced_) {
      doc["repeats"] = paced_->repeats();
      doc["repeat_interval_ms"] = interval_ms;
    }
    out_.Print(doc);
  }
  return kExitOk;
}

// `upload DEVICE [FILE]`, or `upload --page FILE (DEVICE... | --all)`.
class UploadCommand final : public Command {
 public:
  UploadCommand()
      : Command("upload",
                "write a web page file (default: the built-in page) into a device's flash; with "
                "--page, one file into several devices, --parallel at a time, with a summary") {}

  void AddOptions(CLI::App& app) override {
    app.add_option("args", args_,
                   "DEVICE [FILE]; with --page: DEVICE... (each a MAC, an IP or an alias)")
        ->type_name("");
    page_option_ =
        app.add_option("--page", page_, "the web page file for every device named (or --all)")
            ->type_name("FILE");
    app.add_flag("--all", all_, "with --page: every device that answers discovery");
    app.add_option("--retry-after", retry_after_,
                   "repeat an unacknowledged page when the retransmission timer runs out "
                   "(measured round trips, doubled on each repeat), never sooner than MS "
                   "milliseconds, or 'auto' (at least 20 ms); default: from the third second");
  }
  int Run(const GlobalOptions& options) override {
    if (page_option_->count() > 0) {
      if (all_ && !args_.empty()) return UsageError("upload: --all or devices, not both");
      if (!all_ && args_.empty()) return UsageError("upload: --page needs devices or --all");
      // One page file to several devices, --parallel at a time, with a summary; kExitOk only when
      // every device took it.
      const std::optional<std::string> file = page_;  // the upload keeps a reference
      Upload upload(options, file);
      return upload.RunMany(args_, all_, retry_after_);
    }
    if (all_) return UsageError("upload: --all needs --page FILE");
    if (args_.empty()) return UsageError("upload: a device is required");
    if (args_.size() > 2) {
      return UsageError("upload: DEVICE [FILE]; for several devices use --page FILE DEVICE...");
    }
    const std::optional<std::string> file =
        args_.size() > 1 ? std::optional(args_[1]) : std::nullopt;
    Upload upload(options, file);
    return upload.Run(args_[0], retry_after_);
  }

 private:
  std::vector<std::string> args_;
  std::string page_;
  CLI::Option* page_option_ = nullptr;
  bool all_ = false;
  std::string retry_after_;
};

}  // namespace

std::unique_ptr<Command> MakeUploadCommand() {
  return std::make_unique<UploadCommand>();
}

}  // namespace linkprobe::cli
