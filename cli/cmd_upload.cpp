// `upload`: a web page file (or the built-in page) written into a device's flash by the
// transfer engine, in steps: prepare the image, open the session with one engine per
// endpoint, probe the device with a read, run the engine until it ends, report.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <sstream>

#include "cli/commands.h"
#include "cli/console.h"
#include "cli/device_command.h"
#include "cli/input_file.h"
#include "cli/paced_repeat_policy.h"
#include "cli/report.h"
#include "net/device_table.h"
#include "protocol/address_text.h"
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

 private:
  int ParseRetry(const std::string& retry_after);
  int Prepare();
  int Connect(const std::string& device);
  int Probe();
  TransferEnd Transfer();
  int Report(const TransferEnd& end);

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
  // One engine per endpoint, attached before the endpoints open; only the one on the
  // device's endpoint is started.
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
  return Report(Transfer());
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
  for (std::size_t i = 0; i < session.core_count(); ++i) {
    engines_.push_back(std::make_unique<transfer::TransferEngine>(session.core(i), session.sink(),
                                                                  *image_, clock_, policy()));
    session.core(i).endpoint().SetTransferHooks(engines_.back().get());
  }
  if ((code = command_.OpenSession()) != kExitOk) return code;
  return command_.ResolveOne(device, &device_);
}

// A read first: it shows a wrong password at once instead of after the engine's time-out,
// and it measures the round trip for --retry-after auto.
int Upload::Probe() {
  const RequestResult probe = command_.ReadConfig(device_);
  if (probe.outcome != Outcome::kDone) {
    return OutcomeFailure(out_, device_, probe.outcome, "read before the upload",
                          command_.options());
  }
  if (paced_) paced_->SeedRoundTrip(probe.round_trip);
  command_.session().TakeTrouble(device_);
  command_.session().TakeProgress();
  return kExitOk;
}

// Starts the engine on the device's endpoint and follows it until every page is confirmed,
// the device refuses a page, the engine gives up, or it falls silent.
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
      return end.trouble.refused || !session.TakeProgress().empty() || !engine.TransferActive();
    });
    if (heard) last_heard = Clock::now();
    // Progress counts come from the image itself; the messages only wake the loop. The flag
    // is read first: the engine marks the last page done before it lowers the flag, so a
    // lowered flag read here means the counts below are final.
    const bool active = engine.TransferActive();
    const transfer::PageCounts now = transfer::CountPages(*image_);
    display.Show(now.done, now.total);
    if (end.trouble.refused) break;
    if (now.done == now.total) end.finished = true;
    if (!active && !end.finished) failed = true;
    if (Clock::now() - last_heard >= kEngineSilence) failed = true;
  }
  display.End();
  session.Close();
  end.seconds = std::chrono::duration<double>(Clock::now() - started).count();
  end.pages = transfer::CountPages(*image_);
  return end;
}

int Upload::Report(const TransferEnd& end) {
  json extra;
  extra["pages_done"] = end.pages.done;
  extra["pages"] = end.pages.total;
  extra["seconds"] = end.seconds;
  const std::string who = FormatMac(device_.entry.device_mac) + ": ";
  if (end.trouble.refused) {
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

}  // namespace

int RunUpload(const GlobalOptions& options, const std::string& device,
              const std::optional<std::string>& file, const std::string& retry_after) {
  Upload upload(options, file);
  return upload.Run(device, retry_after);
}

}  // namespace linkprobe::cli
