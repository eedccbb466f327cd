// `discover --watch`: discovery once a second until SIGINT, SIGTERM or --for, following which
// devices answer. On a terminal a table redrawn in place; otherwise one line per change, or
// with --json one JSON object per change (new, changed, online, offline, conflict, table_full)
// on a line of its own. When the device table is full, a device that has been offline gives
// its row to a newcomer, so a burst of forged answers cannot keep real devices out for good.
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <map>
#include <memory>
#include <optional>

#include "cli/commands.h"
#include "cli/console.h"
#include "cli/device_command.h"
#include "cli/report.h"
#include "cli/sharing.h"
#include "net/device_table.h"
#include "net/presence.h"
#include "platform/stop_signal.h"
#include "protocol/address_text.h"
#include "protocol/codepage.h"

namespace linkprobe::cli {
namespace {

using SystemClock = std::chrono::system_clock;

enum class Change { kNew, kChanged, kOnline, kOffline };

const char* ChangeWord(Change c) {
  switch (c) {
    case Change::kNew:
      return "new";
    case Change::kChanged:
      return "changed";
    case Change::kOnline:
      return "online";
    case Change::kOffline:
      return "offline";
  }
  return "";
}

// Wall-clock times for the steady time points presence keeps, from one pair taken at the start.
class WallTime {
 public:
  SystemClock::time_point Of(Clock::time_point t) const {
    return system_ + std::chrono::duration_cast<SystemClock::duration>(t - steady_);
  }
  // "2026-12-16T11:40:01.123Z"
  std::string Iso(Clock::time_point t) const {
    const SystemClock::time_point wall = Of(t);
    const std::time_t seconds = SystemClock::to_time_t(wall);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(wall.time_since_epoch() %
                                                                          std::chrono::seconds(1))
                        .count();
    const std::tm tm = UtcTime(seconds);
    char text[96];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                  static_cast<int>(ms < 0 ? ms + 1000 : ms));
    return text;
  }
  // "11:40:01", local time, for people.
  std::string Clock24(Clock::time_point t) const {
    const std::time_t seconds = SystemClock::to_time_t(Of(t));
    const std::tm tm = LocalTime(seconds);
    char text[16];
    std::strftime(text, sizeof text, "%H:%M:%S", &tm);
    return text;
  }

 private:
  Clock::time_point steady_ = Clock::now();
  SystemClock::time_point system_ = SystemClock::now();
};

// The first `width` terminal columns of an escaped line.
std::string FitWidth(const std::string& line, std::size_t width) {
  std::size_t used = 0, i = 0;
  while (i < line.size()) {
    const auto c = static_cast<unsigned char>(line[i]);
    const std::size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : 4;
    const std::size_t w = DisplayWidth(line.substr(i, len));
    if (used + w > width) break;
    used += w;
    i += len;
  }
  return line.substr(0, i);
}

class Watch;

// Hands every answer a device table takes in to the watch, with the endpoint it came on.
class TableHook final : public net::DeviceTableObserver {
 public:
  TableHook(Watch& watch, std::size_t core) : watch_(watch), core_(core) {}
  void RowAdded(int) override {}
  void ColumnChanged(int, int, const std::string&) override {}
  void AllRemoved() override {}
  void RowHeard(int row) override;
  int RowToReplace() override;

 private:
  Watch& watch_;
  std::size_t core_;
};

class Watch {
 public:
  enum class Mode { kTable, kLines, kJson };

  Watch(DeviceCommand& command, Mode mode)
      : command_(command),
        mode_(mode),
        presence_(static_cast<std::size_t>(command.options().max_devices)) {}

  void OnHeard(std::size_t core, int row);
  // The table of endpoint `core` is full: the row of its device offline longest, now forgotten.
  int RowToReplace(std::size_t core);
  void OnRound();
  // Redraws the table when something changed since the last call: a burst of answers taken
  // in one dispatch gives one frame.
  void Flush();
  // The last state shown; returns the exit code.
  int Finish(const std::string& reason, Clock::time_point started);

 private:
  struct Where {
    std::size_t core = 0;
    int row = -1;
  };
  FoundDevice DeviceOf(const MacAddress& mac) const;
  void Emit(Change change, const net::PresenceRecord& r, const net::PresenceRecord* before);
  // The addresses that answered discovery for `mac` and have not missed kOfflineAfterRounds
  // rounds since, the first heard first. Two or more are a MAC conflict; an address that falls
  // silent (a device whose IP address changed, a forger that stopped) drops out.
  std::vector<net::SourceAddress> LiveSources(const MacAddress& mac) const;
  static std::string SourcesOf(const std::vector<net::SourceAddress>& sources);
  void EmitConflict(const FoundDevice& d, const std::vector<net::SourceAddress>& sources);
  void EmitTableFull();
  // Answers turned away so far, by the device tables and by presence.
  uint64_t TurnedAway() const;
  void CheckTableFull();
  void Redraw();

  DeviceCommand& command_;
  const Mode mode_;
  net::Presence presence_;
  std::map<MacAddress, Where> where_;  // where each device in presence_ was last heard
  // Per MAC, each address that answered for it and the round it last did, first heard first.
  std::map<MacAddress, std::vector<std::pair<net::SourceAddress, uint64_t>>> sources_;
  std::map<MacAddress, std::size_t> conflicts_;  // live addresses last reported per MAC
  // The full-table state: on while answers from new devices are turned away, off once a
  // whole discovery round passed without one.
  bool full_ = false;
  uint64_t turned_seen_ = 0;
  uint64_t turned_round_ = 0;
  WallTime wall_;
  uint64_t rounds_ = 0;
  std::size_t drawn_lines_ = 0;
  bool dirty_ = false;
};

void TableHook::RowHeard(int row) {
  watch_.OnHeard(core_, row);
}

int TableHook::RowToReplace() {
  return watch_.RowToReplace(core_);
}

int Watch::RowToReplace(std::size_t core) {
  const net::PresenceRecord* oldest = presence_.OldestOffline([&](const MacAddress& mac) {
    const auto w = where_.find(mac);
    return w != where_.end() && w->second.core == core;
  });
  if (oldest == nullptr) return -1;
  const MacAddress mac = oldest->mac;
  const int row = where_.at(mac).row;
  presence_.Forget(mac);
  where_.erase(mac);
  conflicts_.erase(mac);
  sources_.erase(mac);
  dirty_ = true;
  return row;
}

FoundDevice Watch::DeviceOf(const MacAddress& mac) const {
  const Where w = where_.at(mac);
  Session& session = command_.session();
  return {w.core, w.row, session.interface_of(w.core), session.core(w.core).table().row(w.row)};
}

void Watch::OnHeard(std::size_t core, int row) {
  const net::DeviceEntry& entry = command_.session().core(core).table().row(row);
  std::optional<net::PresenceRecord> before;
  if (const net::PresenceRecord* r = presence_.Find(entry.device_mac)) before = *r;
  const bool changed = presence_.Heard(entry, Clock::now());
  const net::PresenceRecord* now = presence_.Find(entry.device_mac);
  if (now == nullptr) return;  // turned away: every record is online and the tracker is full
  where_[entry.device_mac] = {core, row};
  if (!before && where_.size() > presence_.records().size()) {
    // The newcomer took an offline device's place: forget where that one was.
    std::erase_if(where_, [&](const auto& w) { return presence_.Find(w.first) == nullptr; });
  }
  if (entry.last_source.known()) {
    auto& heard = sources_[entry.device_mac];
    auto it = std::find_if(heard.begin(), heard.end(),
                           [&](const auto& h) { return h.first == entry.last_source; });
    if (it == heard.end()) {
      heard.emplace_back(entry.last_source, rounds_);
    } else {
      it->second = rounds_;
    }
  }
  const std::vector<net::SourceAddress> live = LiveSources(entry.device_mac);
  std::size_t& reported = conflicts_[entry.device_mac];
  if (live.size() > 1 && live.size() > reported) {
    reported = live.size();
    EmitConflict(DeviceOf(entry.device_mac), live);
    dirty_ = true;
  }
  if (!changed) return;
  const Change change = !before             ? Change::kNew
                        : !before->online() ? Change::kOnline
                                            : Change::kChanged;
  Emit(change, *now, before ? &*before : nullptr);
  dirty_ = true;
}

void Watch::OnRound() {
  ++rounds_;
  if (full_ && rounds_ >= turned_round_ + 2) {
    full_ = false;  // a whole round passed and no answer was turned away
    EmitTableFull();
  }
  for (const MacAddress& mac : presence_.RoundStarted()) {
    if (const net::PresenceRecord* r = presence_.Find(mac)) Emit(Change::kOffline, *r, nullptr);
  }
  // A conflict ends once only one address (or none) still answers for the MAC.
  for (auto& [mac, reported] : conflicts_) {
    if (reported < 2 || where_.count(mac) == 0) continue;
    const std::vector<net::SourceAddress> live = LiveSources(mac);
    if (live.size() > 1) continue;
    reported = live.size();
    EmitConflict(DeviceOf(mac), live);
  }
  dirty_ = true;  // last seen and the round count move on
}

std::vector<net::SourceAddress> Watch::LiveSources(const MacAddress& mac) const {
  std::vector<net::SourceAddress> live;
  const auto it = sources_.find(mac);
  if (it == sources_.end()) return live;
  for (const auto& [source, round] : it->second) {
    // Silent for kOfflineAfterRounds rounds in a row: gone, as a device goes offline.
    if (round + net::kOfflineAfterRounds >= rounds_) live.push_back(source);
  }
  return live;
}

std::string Watch::SourcesOf(const std::vector<net::SourceAddress>& sources) {
  std::string text;
  for (const net::SourceAddress& a : sources) {
    text += (text.empty() ? "" : ", ") + net::FormatSource(a);
  }
  return text;
}

uint64_t Watch::TurnedAway() const {
  uint64_t n = presence_.turned_away();
  Session& session = command_.session();
  for (std::size_t i = 0; i < session.core_count(); ++i) n += session.core(i).table().turned_away();
  return n;
}

void Watch::CheckTableFull() {
  const uint64_t turned = TurnedAway();
  if (turned <= turned_seen_) return;
  turned_seen_ = turned;
  turned_round_ = rounds_;
  if (!full_) {
    full_ = true;
    EmitTableFull();
  }
}

void Watch::EmitTableFull() {
  dirty_ = true;
  if (mode_ == Mode::kTable) return;  // the status line shows it
  const Clock::time_point at = Clock::now();
  if (mode_ == Mode::kJson) {
    json j{{"event", "table_full"}, {"time", wall_.Iso(at)}, {"full", full_}};
    j["devices"] = presence_.records().size();
    j["turned_away"] = turned_seen_;
    command_.out().PrintLine(j);
    return;
  }
  std::cout << wall_.Clock24(at) << "  "
            << (full_
                    ? "table full  answers from new devices are turned away (" +
                          std::to_string(turned_seen_) + " so far) until listed devices go offline"
                    : "table has room  no answer was turned away in the last round")
            << std::endl;
}

// A conflict that starts or grows (two or more addresses), or ends (one or none left).
void Watch::EmitConflict(const FoundDevice& d, const std::vector<net::SourceAddress>& sources) {
  if (mode_ == Mode::kTable) return;  // the table shows it
  const Clock::time_point at = Clock::now();
  const bool on = sources.size() > 1;
  if (mode_ == Mode::kJson) {
    json j{{"event", on ? "conflict" : "conflict_end"},
           {"time", wall_.Iso(at)},
           {"device", DeviceJson(d)}};
    j["sources"] = json::array();
    for (const net::SourceAddress& a : sources) j["sources"].push_back(net::FormatSource(a));
    command_.out().PrintLine(j);
    return;
  }
  std::cout << ForTerminal(wall_.Clock24(at) + (on ? "  conflict  " : "  conflict over  ") +
                           FormatMac(d.entry.device_mac) +
                           (on ? "  answers discovery from " : "  answers only from ") +
                           SourcesOf(sources))
            << std::endl;
}

void Watch::Flush() {
  CheckTableFull();
  if (mode_ == Mode::kTable && dirty_) Redraw();
  dirty_ = false;
}

void Watch::Emit(Change change, const net::PresenceRecord& r, const net::PresenceRecord* before) {
  if (mode_ == Mode::kTable) return;  // the table shows it
  const FoundDevice d = DeviceOf(r.mac);
  const auto shared_ip = presence_.SharingIp(r.mac);
  const auto shared_alias = presence_.SharingAlias(r.mac);
  const bool moved = before && (before->ip_text != r.ip_text || before->alias_text != r.alias_text);
  const Clock::time_point at = change == Change::kOffline ? Clock::now() : r.last_seen;
  if (mode_ == Mode::kJson) {
    json j{{"event", ChangeWord(change)}, {"time", wall_.Iso(at)}, {"device", DeviceJson(d)}};
    j["online"] = r.online();
    j["first_seen"] = wall_.Iso(r.first_seen);
    j["last_seen"] = wall_.Iso(r.last_seen);
    j["shared_ip"] = MacListJson(shared_ip);
    j["shared_alias"] = MacListJson(shared_alias);
    if (moved) {
      j["previous"] = {{"ip", before->ip_text}, {"alias", FromDeviceBytes(before->alias_text)}};
    }
    command_.out().PrintLine(j);
    return;
  }
  std::string line = wall_.Clock24(at) + "  " + ChangeWord(change) + "  " + FormatMac(r.mac) +
                     "  " + d.entry.ip_text + "  \"" + Alias(d.entry) + "\"";
  if (moved) {
    line += " (was " + before->ip_text + " \"" + FromDeviceBytes(before->alias_text) + "\")";
  }
  if (!shared_ip.empty()) line += "  shares its IP with " + MacListText(shared_ip);
  if (!shared_alias.empty()) line += "  shares its alias with " + MacListText(shared_alias);
  std::cout << ForTerminal(line) << std::endl;
}

void Watch::Redraw() {
  int online = 0, offline = 0;
  bool any_shared = false, any_conflict = false;
  for (const net::PresenceRecord& r : presence_.records()) {
    any_shared = any_shared || !SharedWhat(presence_, r.mac).empty();
    any_conflict = any_conflict || LiveSources(r.mac).size() > 1;
  }
  // A SHARED column only when some device shares its IP or alias with another, a CONFLICT
  // column only when some MAC answered from two addresses.
  std::vector<std::vector<std::string>> rows = {
      {"ALIAS", "IP", "MAC", "FIRST SEEN", "LAST SEEN", "STATE"}};
  if (any_shared) rows[0].push_back("SHARED");
  if (any_conflict) rows[0].push_back("CONFLICT");
  for (const net::PresenceRecord& r : presence_.records()) {
    (r.online() ? online : offline) += 1;
    rows.push_back({FromDeviceBytes(r.alias_text), r.ip_text, FormatMac(r.mac),
                    wall_.Clock24(r.first_seen), wall_.Clock24(r.last_seen),
                    r.online() ? "online" : "offline"});
    if (any_shared) rows.back().push_back(SharedWhat(presence_, r.mac));
    if (any_conflict) {
      const std::vector<net::SourceAddress> live = LiveSources(r.mac);
      rows.back().push_back(live.size() > 1 ? SourcesOf(live) : "");
    }
  }
  const std::optional<TerminalSize> size = StdoutTerminalSize();
  const bool sized = size && size->rows > 3;
  const std::size_t height = sized ? static_cast<std::size_t>(size->rows) : 24;
  const std::size_t width =
      sized && size->columns > 0 ? static_cast<std::size_t>(size->columns) : 80;

  std::vector<std::string> lines = {
      ForTerminal("watching: " + std::to_string(online) + " online, " + std::to_string(offline) +
                  " offline, " + std::to_string(rounds_) + " discovery rounds; Ctrl+C stops")};
  if (full_) {
    lines.push_back(ForTerminal("table full: answers from new devices are turned away (" +
                                std::to_string(turned_seen_) +
                                " so far) until listed devices go offline"));
  }
  std::vector<std::string> table = FormatTable(rows);
  // The header, the table and a line for what does not fit stay within the screen.
  const std::size_t room = height - 1 - lines.size();
  if (table.size() > room) {
    const std::size_t hidden = table.size() - (room - 1);
    table.resize(room - 1);
    table.push_back("... and " + std::to_string(hidden) + " more");
  }
  lines.insert(lines.end(), table.begin(), table.end());

  std::string frame;
  if (drawn_lines_ > 0) frame += "\r\x1b[" + std::to_string(drawn_lines_) + "A\x1b[J";
  for (const std::string& l : lines) frame += FitWidth(l, width - 1) + "\n";
  std::cout << frame << std::flush;
  drawn_lines_ = lines.size();
}

int Watch::Finish(const std::string& reason, Clock::time_point started) {
  int online = 0, offline = 0;
  for (const net::PresenceRecord& r : presence_.records()) (r.online() ? online : offline) += 1;
  const bool table_full = command_.table_full() || presence_.turned_away() > 0;
  const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
  const Reporter& out = command_.out();
  if (mode_ == Mode::kJson) {
    json j{{"event", "end"}, {"time", wall_.Iso(Clock::now())}, {"reason", reason}};
    j["seconds"] = seconds;
    j["online"] = online;
    j["offline"] = offline;
    if (table_full) j["table_full"] = true;
    out.PrintLine(j);
  }
  if (table_full) out.Note(TableFullText(command_.options().max_devices));
  for (const std::string& note : SharingNotes(presence_)) out.Note(note);
  if (presence_.records().empty()) {
    out.Note("no device answered in " + std::to_string(rounds_) + " discovery rounds");
    return kExitNoAnswer;
  }
  out.Note("stopped (" + reason + "): " + std::to_string(online) + " online, " +
           std::to_string(offline) + " offline");
  return kExitOk;
}

}  // namespace

int RunWatch(const GlobalOptions& options, std::optional<double> for_seconds) {
  DeviceCommand command(options);  // discovery is never sealed: no password
  int code = command.MakeSession();
  if (code != kExitOk) return code;
  const Watch::Mode mode = options.json         ? Watch::Mode::kJson
                           : StdoutIsTerminal() ? Watch::Mode::kTable
                                                : Watch::Mode::kLines;
  Watch watch(command, mode);
  Session& session = command.session();
  std::vector<std::unique_ptr<TableHook>> hooks;
  for (std::size_t i = 0; i < session.core_count(); ++i) {
    hooks.push_back(std::make_unique<TableHook>(watch, i));
    session.core(i).table().SetObserver(hooks.back().get());
  }
  if ((code = command.OpenSession()) != kExitOk) return code;

  const platform::StopSignal stop;
  if (mode != Watch::Mode::kTable) {
    command.out().Note("watching the segment; Ctrl+C or SIGTERM stops");
  }
  session.SetRoundListener([&] { watch.OnRound(); });
  const Clock::time_point started = Clock::now();
  const Clock::time_point deadline =
      for_seconds ? started + std::chrono::duration_cast<Clock::duration>(
                                  std::chrono::duration<double>(*for_seconds))
                  : Clock::time_point::max();
  session.Discover(deadline, [&] {
    watch.Flush();
    return stop.received() != 0;
  });
  watch.Flush();
  session.SetRoundListener({});
  session.Close();
  for (std::size_t i = 0; i < session.core_count(); ++i)
    session.core(i).table().SetObserver(nullptr);
  const int signal = stop.received();
  return watch.Finish(signal == SIGINT    ? "SIGINT"
                      : signal == SIGTERM ? "SIGTERM"
                                          : "time",
                      started);
}

}  // namespace linkprobe::cli
