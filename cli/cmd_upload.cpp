// `upload`: a web page file (or the built-in page) written into a device's flash by the
// transfer engine, in steps: prepare the image, open the session with one engine per
// endpoint, probe the device with a read, run the engine until it ends, report. `upload
// --page FILE DEVICE...` does the same for several devices in turn over one session, with the
// file read and prepared once, and ends with a summary.
#include <CLI/CLI.hpp>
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

// One device of a batch: what was asked for, what answered, and how it ended.
struct BatchEntry {
  std::string text;  // the device as given on the command line (or its MAC for --all)
  std::optional<FoundDevice> device;
  int code = kExitOk;
  std::string result;  // done, refused, unverified, no answer, failed, not tried
  std::string error;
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
  int RunMany(const std::vector<std::string>& devices, bool all, const std::string& retry_after);

 private:
  int ParseRetry(const std::string& retry_after);
  int Prepare();
  int ConnectSession();
  int Connect(const std::string& device);
  int Probe();
  TransferEnd Transfer();
  int Report(const TransferEnd& end);

  // The batch: its devices resolved, each written in turn, the summary.
  int BatchTargets(const std::vector<std::string>& devices, bool all,
                   std::vector<BatchEntry>* entries);
  void UploadOne(BatchEntry& entry);
  // Whether the engine on the current device's endpoint has stopped (waits for it to give up
  // when a refusal ended the transfer while it was still sending).
  bool EngineStopped();
  // Every page back to the state PrepareUpload left it in, for the next device.
  void Rearm();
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
  // One engine per endpoint, attached before the endpoints open; only the one on the
  // device's endpoint is started.
  std::vector<std::unique_ptr<transfer::TransferEngine>> engines_;
  bool session_made_ = false;
  FoundDevice device_;
  std::vector<uint8_t> armed_;  // page states right after the preparation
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
  if (code == kExitOk) code = ConnectSession();
  std::vector<BatchEntry> entries;
  if (code == kExitOk) code = BatchTargets(devices, all, &entries);
  if (code != kExitOk) return code;
  armed_.resize(PAGE_COUNT);
  for (std::size_t p = 0; p < PAGE_COUNT; ++p) {
    armed_[p] = image_->page_state[p].load(std::memory_order_relaxed);
  }
  bool engine_stuck = false;
  for (BatchEntry& entry : entries) {
    if (engine_stuck && entry.device) {
      entry = {entry.text,
               entry.device,
               kExitFailed,
               "not tried",
               "not tried: the transfer to the device before did not stop",
               0,
               {}};
      continue;
    }
    // Each device under its own password: its credentials line, else the single password.
    if (entry.device) {
      if (const int failed = command_.UseKeyFor(entry.device->entry.device_mac);
          failed != kExitOk) {
        command_.session().Close();
        return failed;
      }
    }
    UploadOne(entry);
    if (entry.code != kExitOk) out_.Note(entry.error);
    engine_stuck = entry.device && !EngineStopped();
  }
  command_.session().Close();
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
  const int code = ConnectSession();
  if (code != kExitOk) return code;
  return command_.ResolveOne(device, &device_);
}

int Upload::ConnectSession() {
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

void Upload::UploadOne(BatchEntry& entry) {
  if (!entry.device) return;  // no answer to the discovery: said already
  device_ = *entry.device;
  const auto started = Clock::now();
  auto finish = [&](int code, std::string result, std::string error) {
    entry.code = code;
    entry.result = std::move(result);
    entry.error = std::move(error);
    entry.seconds = std::chrono::duration<double>(Clock::now() - started).count();
  };
  Rearm();
  entry.pages = transfer::CountPages(*image_);
  const std::string who = FormatMac(device_.entry.device_mac) + ": ";
  const RequestResult probe = command_.ReadConfig(device_);
  if (probe.outcome != Outcome::kDone) {
    Failure f = FailureOf(probe.outcome, who, "read before the upload", command_.options());
    return finish(f.code, f.result, f.message.Joined());
  }
  if (paced_ && probe.repeats == 0) paced_->SeedRoundTrip(probe.round_trip);
  command_.session().TakeTrouble(device_);
  command_.session().TakeProgress();

  const TransferEnd end = Transfer();
  entry.pages = end.pages;
  const std::string progress = std::to_string(end.pages.done) + " of " +
                               std::to_string(end.pages.total) + " pages confirmed";
  if (!end.finished && end.trouble.refused) {
    return finish(kExitFailed, "refused",
                  who + "the device refused a page: the password may be wrong; " + progress);
  }
  if (!end.finished && end.trouble.unverified) {
    return finish(kExitFailed, "unverified",
                  who + "upload failed, " + progress +
                      "; acknowledgements failed their check: the password may be wrong");
  }
  if (!end.finished) {
    return finish(kExitNoAnswer, "no answer",
                  who + "upload failed: no acknowledgement for 7 s, " + progress);
  }
  finish(kExitOk, "done", "");
  entry.seconds = end.seconds;
}

bool Upload::EngineStopped() {
  transfer::TransferEngine& engine = *engines_[device_.core];
  if (!engine.TransferActive()) return true;
  command_.session().Pump(Clock::now() + kEngineSilence, [&] {
    command_.session().TakeTrouble(device_);
    command_.session().TakeProgress();
    return !engine.TransferActive();
  });
  return !engine.TransferActive();
}

// Only while no engine runs: then the window thread alone touches the page states.
void Upload::Rearm() {
  for (std::size_t p = 0; p < PAGE_COUNT; ++p) {
    image_->page_state[p].store(armed_[p], std::memory_order_relaxed);
  }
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
                "--page, one file into several devices in turn, with a summary") {}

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
      // One page file to several devices in turn, with a summary; kExitOk only when every
      // device took it.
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
