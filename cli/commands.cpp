// The subcommands: each finds its devices by discovery, talks to them through the shared
// network core and transfer engine, and reports for people on stderr and for scripts on
// stdout (plain text, CSV or JSON) with the exit codes of commands.h.
#include "cli/commands.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>

#include "cli/input_file.h"
#include "cli/paced_repeat_policy.h"
#include "cli/password.h"
#include "cli/session.h"
#include "net/device_table.h"
#include "protocol/address_text.h"
#include "protocol/codepage.h"
#include "protocol/requests.h"
#include "transfer/page_image.h"
#include "transfer/transfer_engine.h"
#include "transfer/upload.h"

namespace linkprobe::cli {
namespace {

using json = nlohmann::ordered_json;

constexpr auto kResendEvery = std::chrono::milliseconds(1000);
// After the first device that matches an alias or address answers, how long to listen for
// others that match as well.
constexpr auto kAmbiguityGrace = std::chrono::milliseconds(300);
// An upload that has heard nothing from its engine for this long has lost it.
constexpr auto kEngineSilence = std::chrono::seconds(12);

// Messages for people go to stderr; with --json every command also prints exactly one JSON
// document on stdout, failures included.
class Reporter {
 public:
  explicit Reporter(bool json) : json_(json) {}
  bool as_json() const { return json_; }

  void Note(const std::string& text) const { std::cerr << "linkprobe-cli: " << text << "\n"; }

  int Fail(int code, const std::string& text, json extra = json::object()) const {
    Note(text);
    if (json_) {
      json doc;
      doc["ok"] = false;
      doc["exit"] = code;
      doc["error"] = text;
      for (auto& [k, v] : extra.items()) doc[k] = v;
      std::cout << doc.dump(2) << "\n";
    }
    return code;
  }

  void Print(const json& doc) const { std::cout << doc.dump(2) << "\n"; }

 private:
  bool json_;
};

Clock::duration Timeout(const GlobalOptions& options) {
  return std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double>(options.timeout_seconds));
}

std::string Seconds(const GlobalOptions& options) {
  std::ostringstream s;
  s << options.timeout_seconds << " s";
  return s.str();
}

std::string Alias(const net::DeviceEntry& e) {
  return FromDeviceBytes(e.alias_text);
}

std::string Describe(const FoundDevice& d) {
  std::string out = FormatMac(d.entry.device_mac) + " (" + Alias(d.entry) + ", " + d.entry.ip_text;
  if (!d.interface.empty()) out += ", on " + d.interface;
  return out + ")";
}

json DeviceJson(const FoundDevice& d) {
  json j;
  j["alias"] = Alias(d.entry);
  j["ip"] = d.entry.ip_text;
  j["mac"] = FormatMac(d.entry.device_mac);
  j["unit_id"] = FormatMac(d.entry.unit_id);
  if (!d.interface.empty()) j["interface"] = d.interface;
  return j;
}

// Terminal columns: CJK characters take two cells.
std::size_t DisplayWidth(const std::string& s) {
  std::size_t width = 0;
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : 4;
    uint32_t cp = c;
    if (len > 1 && i + len <= s.size()) {
      cp = c & (0xFF >> (len + 1));
      for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (s[i + k] & 0x3F);
    }
    width += cp >= 0x2E80 ? 2 : 1;
    i += len;
  }
  return width;
}

void PrintTable(const std::vector<std::vector<std::string>>& rows) {
  if (rows.empty()) return;
  std::vector<std::size_t> widths(rows[0].size(), 0);
  for (const auto& r : rows) {
    for (std::size_t c = 0; c < r.size(); ++c) widths[c] = std::max(widths[c], DisplayWidth(r[c]));
  }
  for (const auto& r : rows) {
    std::string line;
    for (std::size_t c = 0; c < r.size(); ++c) {
      line += r[c];
      if (c + 1 < r.size()) line += std::string(widths[c] - DisplayWidth(r[c]) + 2, ' ');
    }
    std::cout << line << "\n";
  }
}

// ---- sessions and devices ----

[[nodiscard]] std::unique_ptr<Session> MakeSession(const GlobalOptions& options, const KeyText& key,
                                                   const Reporter& out, int* code) {
  std::vector<EndpointChoice> endpoints;
  std::string error;
  if (!ChooseEndpoints(options.addressing, ListInterfaces(), &endpoints, &error)) {
    *code = out.Fail(kExitUsage, error);
    return nullptr;
  }
  *code = kExitOk;
  return std::make_unique<Session>(std::move(endpoints), key);
}

int OpenSession(Session& session, const Reporter& out) {
  std::string error;
  if (!session.Open(&error)) return out.Fail(kExitUsage, error);
  return kExitOk;
}

struct Selector {
  std::string text;
  std::optional<MacAddress> mac;
  bool ip = false;
};

Selector ParseSelector(const std::string& text) {
  Selector s;
  s.text = text;
  s.mac = ParseMac(text);
  s.ip = !s.mac && ParseIpv4(text).has_value();
  return s;
}

bool Matches(const Selector& s, const FoundDevice& d) {
  if (s.mac) return d.entry.device_mac == *s.mac;
  if (s.ip) return d.entry.ip_text == s.text;
  return Alias(d.entry) == s.text;
}

// Devices that match, one per MAC (a device heard on two interfaces counts once).
std::vector<FoundDevice> MatchesOf(const Selector& s, const std::vector<FoundDevice>& devices) {
  std::vector<FoundDevice> out;
  for (const FoundDevice& d : devices) {
    if (!Matches(s, d)) continue;
    bool seen = false;
    for (const FoundDevice& o : out) seen = seen || o.entry.device_mac == d.entry.device_mac;
    if (!seen) out.push_back(d);
  }
  return out;
}

// Discovers until every selector has its device (MAC at once; an alias or address after a
// short wait for other devices that match too) or the time-out. `found[i]` stays empty for
// a selector without an answer. Returns kExitUsage for an ambiguous selector, else kExitOk.
int ResolveDevices(Session& session, const std::vector<Selector>& selectors,
                   const GlobalOptions& options, const Reporter& out,
                   std::vector<std::optional<FoundDevice>>* found) {
  std::vector<std::optional<Clock::time_point>> first_match(selectors.size());
  auto done = [&] {
    const auto devices = session.Devices();
    const auto now = Clock::now();
    bool all = true;
    for (std::size_t i = 0; i < selectors.size(); ++i) {
      const bool matched = !MatchesOf(selectors[i], devices).empty();
      if (matched && !first_match[i]) first_match[i] = now;
      if (!matched) {
        all = false;
      } else if (!selectors[i].mac && now - *first_match[i] < kAmbiguityGrace) {
        all = false;
      }
    }
    return all;
  };
  session.Discover(Clock::now() + Timeout(options), done);

  const auto devices = session.Devices();
  found->assign(selectors.size(), std::nullopt);
  for (std::size_t i = 0; i < selectors.size(); ++i) {
    const auto matches = MatchesOf(selectors[i], devices);
    if (matches.size() > 1) {
      std::string list;
      for (const auto& m : matches) list += "\n  " + Describe(m);
      json extra;
      extra["matches"] = json::array();
      for (const auto& m : matches) extra["matches"].push_back(DeviceJson(m));
      return out.Fail(kExitUsage,
                      "\"" + selectors[i].text + "\" matches " + std::to_string(matches.size()) +
                          " devices; name one by its MAC:" + list,
                      extra);
    }
    if (!matches.empty()) (*found)[i] = matches.front();
  }
  return kExitOk;
}

int ResolveOne(Session& session, const std::string& text, const GlobalOptions& options,
               const Reporter& out, FoundDevice* device) {
  std::vector<std::optional<FoundDevice>> found;
  const int code = ResolveDevices(session, {ParseSelector(text)}, options, out, &found);
  if (code != kExitOk) return code;
  if (!found[0]) {
    return out.Fail(kExitNoAnswer,
                    "no device \"" + text + "\" answered the discovery within " + Seconds(options));
  }
  *device = *found[0];
  return kExitOk;
}

int KeyFromPassword(const GlobalOptions& options, KeyText& key, const Reporter& out) {
  std::string password, source, error;
  if (!GetDevicePassword(options.password_file, &password, &source, &error)) {
    return out.Fail(kExitUsage, error);
  }
  key.Update(ToDeviceBytes(password));
  return kExitOk;
}

// What a request that did not end in a verified answer means for a script and for people:
// the one mapping from an outcome to the exit code, the result word and the message.
struct Failure {
  int code = kExitOk;
  std::string result;  // "refused", "unverified", "no answer"
  std::string message;
};

Failure FailureOf(Outcome outcome, const std::string& who, const std::string& what,
                  const GlobalOptions& options) {
  switch (outcome) {
    case Outcome::kRefused:
      return {kExitFailed, "refused",
              who + "the device refused the " + what + ": the password may be wrong"};
    case Outcome::kUnverified:
    case Outcome::kPasswordChanged:
      return {kExitFailed, "unverified",
              who + "the answer to the " + what + " failed its check: the password may be wrong"};
    case Outcome::kNoAnswer:
      return {kExitNoAnswer, "no answer",
              who + "no answer to the " + what + " within " + Seconds(options)};
    case Outcome::kNotSent:
      return {kExitNoAnswer, "no answer", who + "the device is no longer listed"};
    case Outcome::kDone:
      break;
  }
  return {};
}

int OutcomeFailure(const Reporter& out, const FoundDevice& d, Outcome outcome,
                   const std::string& what, const GlobalOptions& options) {
  const Failure f = FailureOf(outcome, FormatMac(d.entry.device_mac) + ": ", what, options);
  if (f.code == kExitOk) return kExitOk;
  return out.Fail(f.code, f.message, json{{"result", f.result}});
}

// Why a text cannot be sent, for `what` ("uri", "the new password") limited to `limit` bytes.
std::string RequestErrorText(RequestError error, const std::string& what, std::size_t limit) {
  if (error == RequestError::kTooLong) {
    return what + ": at most " + std::to_string(limit) + " bytes in " + DeviceCodePage();
  }
  return what + ": has characters the device code page (" + DeviceCodePage() + ") cannot hold";
}

RequestResult ReadConfig(Session& session, const FoundDevice& d, const GlobalOptions& options) {
  const RequestBytes request = ReadConfigRequest();
  return session.Request(d, request.data(), true, Timeout(options), kResendEvery);
}

void PrintRecord(const FoundDevice& d, const DeviceConfig& config) {
  std::vector<std::vector<std::string>> rows;
  rows.push_back({"mac", FormatMac(d.entry.device_mac)});
  rows.push_back({"unit_id", FormatMac(d.entry.unit_id)});
  if (!d.interface.empty()) rows.push_back({"interface", d.interface});
  for (Field f : kAllFields) rows.push_back({FieldName(f), FieldText(config, f)});
  PrintTable(rows);
}

// Read, change, write, read back and compare. On success `after` holds the read-back record.
struct WriteReport {
  int code = kExitOk;
  std::string result;  // "written", "refused", "unverified", "no answer", "check failed"
  std::string message;
  DeviceConfig before{};
  DeviceConfig after{};
};

WriteReport WriteVerified(Session& session, const FoundDevice& d, const ConfigChanges& changes,
                          const GlobalOptions& options) {
  WriteReport report;
  const std::string who = FormatMac(d.entry.device_mac) + ": ";
  auto failed = [&](Outcome outcome, const std::string& what) {
    Failure f = FailureOf(outcome, who, what, options);
    report.code = f.code;
    report.result = std::move(f.result);
    report.message = std::move(f.message);
    return report;
  };

  RequestResult read = ReadConfig(session, d, options);
  if (read.outcome != Outcome::kDone) return failed(read.outcome, "read");
  report.before = *read.config;

  DeviceConfig wanted = report.before;
  std::string error;
  if (!ApplyChanges(wanted, changes, &error)) {
    report.code = kExitUsage;
    report.result = "invalid";
    report.message = who + error;
    return report;
  }
  // The request carries zeros after the alias's terminator, whatever the device sent; the
  // record compared with the read-back is the one that went out.
  const RequestBytes request = WriteConfigRequest(wanted);
  std::memcpy(&wanted, PacketPayload(request.data()), sizeof wanted);
  RequestResult written = session.Request(d, request.data(), false, Timeout(options), kResendEvery);
  if (written.outcome != Outcome::kDone) return failed(written.outcome, "write");

  // A record that differs is read once more: a late answer to the first read may have been
  // taken for the read-back.
  std::vector<Field> differ;
  for (int attempt = 0; attempt < 2; ++attempt) {
    RequestResult back = ReadConfig(session, d, options);
    if (back.outcome != Outcome::kDone) return failed(back.outcome, "read-back");
    report.after = *back.config;
    differ = DifferentFields(wanted, report.after);
    if (differ.empty()) break;
  }
  if (!differ.empty()) {
    std::string list;
    for (Field f : differ) {
      list += std::string("\n  ") + FieldName(f) + ": wrote \"" + FieldText(wanted, f) +
              "\", device holds \"" + FieldText(report.after, f) + "\"";
    }
    report.code = kExitFailed;
    report.result = "check failed";
    report.message = who + "the record read back differs from the one written:" + list;
    return report;
  }
  report.result = "written";
  return report;
}

bool EndsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

// ---- interfaces ----

int RunInterfaces(const GlobalOptions& options) {
  const Reporter out(options.json);
  const auto interfaces = ListInterfaces();
  auto usable = [](const InterfaceInfo& i) {
    return i.up && !i.loopback && i.can_broadcast && !i.broadcast.empty();
  };
  if (out.as_json()) {
    json doc;
    doc["ok"] = true;
    doc["interfaces"] = json::array();
    for (const auto& i : interfaces) {
      doc["interfaces"].push_back({{"name", i.name},
                                   {"address", i.address},
                                   {"broadcast", i.broadcast},
                                   {"up", i.up},
                                   {"all_interfaces", usable(i)}});
    }
    out.Print(doc);
    return kExitOk;
  }
  std::vector<std::vector<std::string>> rows = {
      {"INTERFACE", "ADDRESS", "BROADCAST", "STATE", "ALL-INTERFACES"}};
  for (const auto& i : interfaces) {
    rows.push_back({i.name, i.address, i.broadcast.empty() ? "-" : i.broadcast,
                    i.up ? "up" : "down", usable(i) ? "yes" : "no"});
  }
  PrintTable(rows);
  return kExitOk;
}

// ---- discover ----

int RunDiscover(const GlobalOptions& options, bool csv) {
  const Reporter out(options.json);
  KeyText key;  // discovery is never sealed
  int code = kExitOk;
  auto session = MakeSession(options, key, out, &code);
  if (!session) return code;
  if ((code = OpenSession(*session, out)) != kExitOk) return code;
  session->Discover(Clock::now() + Timeout(options), [] { return false; });
  session->Close();
  const auto devices = session->Devices();
  const bool show_interface =
      options.addressing.all_interfaces || !options.addressing.interface.empty();

  if (out.as_json()) {
    json doc;
    doc["ok"] = !devices.empty();
    if (devices.empty()) doc["exit"] = kExitNoAnswer;
    doc["devices"] = json::array();
    for (const auto& d : devices) doc["devices"].push_back(DeviceJson(d));
    out.Print(doc);
  } else if (csv) {
    std::cout << "alias,ip,mac,unit_id" << (show_interface ? ",interface" : "") << "\n";
    for (const auto& d : devices) {
      std::cout << CsvField(Alias(d.entry)) << "," << d.entry.ip_text << ","
                << FormatMac(d.entry.device_mac) << "," << FormatMac(d.entry.unit_id);
      if (show_interface) std::cout << "," << CsvField(d.interface);
      std::cout << "\n";
    }
  } else {
    std::vector<std::vector<std::string>> rows;
    rows.push_back({"ALIAS", "IP", "MAC", "UNIT ID"});
    if (show_interface) rows[0].push_back("INTERFACE");
    for (const auto& d : devices) {
      rows.push_back({Alias(d.entry), d.entry.ip_text, FormatMac(d.entry.device_mac),
                      FormatMac(d.entry.unit_id)});
      if (show_interface) rows.back().push_back(d.interface);
    }
    if (!devices.empty()) PrintTable(rows);
  }
  if (devices.empty()) {
    out.Note("no device answered within " + Seconds(options));
    return kExitNoAnswer;
  }
  out.Note(std::to_string(devices.size()) + " device(s) found");
  return kExitOk;
}

// ---- read ----

// The password into `key`, then the session made and opened under it.
int OpenKeyedSession(const GlobalOptions& options, const Reporter& out, KeyText& key,
                     std::unique_ptr<Session>* session) {
  int code = KeyFromPassword(options, key, out);
  if (code != kExitOk) return code;
  *session = MakeSession(options, key, out, &code);
  if (!*session) return code;
  return OpenSession(**session, out);
}

// The start of every command on one device: the password into `key`, the session opened and
// `device` resolved to one listed device.
int OpenOneDevice(const GlobalOptions& options, const std::string& device, const Reporter& out,
                  KeyText& key, std::unique_ptr<Session>* session, FoundDevice* found) {
  const int code = OpenKeyedSession(options, out, key, session);
  if (code != kExitOk) return code;
  return ResolveOne(**session, device, options, out, found);
}

int RunRead(const GlobalOptions& options, const std::string& device) {
  const Reporter out(options.json);
  KeyText key;
  std::unique_ptr<Session> session;
  FoundDevice d;
  if (const int code = OpenOneDevice(options, device, out, key, &session, &d); code != kExitOk) {
    return code;
  }
  const RequestResult r = ReadConfig(*session, d, options);
  if (r.outcome != Outcome::kDone) return OutcomeFailure(out, d, r.outcome, "read", options);
  if (out.as_json()) {
    out.Print({{"ok", true}, {"device", DeviceJson(d)}, {"config", ConfigToJson(*r.config)}});
  } else {
    PrintRecord(d, *r.config);
  }
  return kExitOk;
}

// ---- write ----

int RunWrite(const GlobalOptions& options, const std::string& device,
             const ConfigChanges& changes) {
  const Reporter out(options.json);
  if (changes.empty()) {
    return out.Fail(kExitUsage, "write: give at least one field to change (see write --help)");
  }
  DeviceConfig probe{};
  std::string error;
  if (!ApplyChanges(probe, changes, &error)) return out.Fail(kExitUsage, error);

  KeyText key;
  std::unique_ptr<Session> session;
  FoundDevice d;
  if (const int code = OpenOneDevice(options, device, out, key, &session, &d); code != kExitOk) {
    return code;
  }

  const WriteReport report = WriteVerified(*session, d, changes, options);
  if (report.code != kExitOk) {
    return out.Fail(report.code, report.message, json{{"result", report.result}});
  }
  std::string changed;
  for (Field f : DifferentFields(report.before, report.after)) {
    changed += std::string(changed.empty() ? "" : ", ") + FieldName(f);
  }
  out.Note(FormatMac(d.entry.device_mac) + ": written and read back" +
           (changed.empty() ? " (no field changed)" : ", changed: " + changed));
  if (out.as_json()) {
    out.Print({{"ok", true},
               {"result", "written"},
               {"device", DeviceJson(d)},
               {"before", ConfigToJson(report.before)},
               {"config", ConfigToJson(report.after)}});
  } else {
    PrintRecord(d, report.after);
  }
  return kExitOk;
}

// ---- uri ----

int RunUri(const GlobalOptions& options, const std::string& device, const std::string& uri) {
  const Reporter out(options.json);
  const BuiltRequest request = WriteUriRequest(uri, TextRule::kRefuse);
  if (!request.ok()) {
    return out.Fail(kExitUsage, RequestErrorText(request.error, "uri", URI_MAX_BYTES) +
                                    ", this one has " + std::to_string(ToDeviceBytes(uri).size()));
  }
  KeyText key;
  std::unique_ptr<Session> session;
  FoundDevice d;
  if (const int code = OpenOneDevice(options, device, out, key, &session, &d); code != kExitOk) {
    return code;
  }

  const RequestResult r =
      session->Request(d, request.packet.data(), false, Timeout(options), kResendEvery);
  if (r.outcome != Outcome::kDone) return OutcomeFailure(out, d, r.outcome, "URI write", options);
  out.Note(FormatMac(d.entry.device_mac) + ": URI written");
  if (out.as_json()) out.Print({{"ok", true}, {"result", "written"}, {"device", DeviceJson(d)}});
  return kExitOk;
}

// ---- passwd ----

int RunPasswd(const GlobalOptions& options, const std::string& device,
              const std::string& new_password_file) {
  const Reporter out(options.json);
  // The current password first, then the new one.
  KeyText key;
  int code = KeyFromPassword(options, key, out);
  if (code != kExitOk) return code;
  std::string fresh;
  if (!new_password_file.empty()) {
    std::string error;
    if (!ReadPasswordFile(new_password_file, &fresh, &error)) return out.Fail(kExitUsage, error);
  } else {
    auto first = PromptPassword("New device password: ");
    if (!first) {
      return out.Fail(kExitUsage,
                      "passwd: the new password is read from the terminal (stdin is none) or "
                      "from --new-password-file");
    }
    auto second = PromptPassword("New device password again: ");
    if (!second || *second != *first) {
      return out.Fail(kExitUsage, "passwd: the two passwords entered differ");
    }
    fresh = std::move(*first);
  }
  const BuiltRequest request = SetPasswordRequest(fresh, TextRule::kRefuse);
  if (!request.ok()) {
    return out.Fail(kExitUsage, RequestErrorText(request.error, "passwd: the new password",
                                                 PASSWORD_MAX_BYTES));
  }
  const std::string fresh_bytes = ToDeviceBytes(fresh);

  auto session = MakeSession(options, key, out, &code);
  if (!session) return code;
  if ((code = OpenSession(*session, out)) != kExitOk) return code;
  FoundDevice d;
  if ((code = ResolveOne(*session, device, options, out, &d)) != kExitOk) return code;

  // Sent once: a repeat would reach a device that already holds the new password.
  const RequestResult r = session->Request(d, request.packet.data(), false, Timeout(options));
  const std::string who = FormatMac(d.entry.device_mac) + ": ";
  if (r.outcome == Outcome::kNoAnswer) {
    return out.Fail(kExitNoAnswer,
                    who + "no answer to the password write within " + Seconds(options) +
                        "; the password may or may not have changed",
                    json{{"result", "no answer"}});
  }
  if (r.outcome != Outcome::kDone && r.outcome != Outcome::kPasswordChanged) {
    return OutcomeFailure(out, d, r.outcome, "password write", options);
  }
  // The device seals its acknowledgement under the new password, so the acknowledgement
  // alone proves little: a read sealed under the new password must succeed.
  key.Update(fresh_bytes);
  const RequestResult check = ReadConfig(*session, d, options);
  if (check.outcome != Outcome::kDone) {
    return out.Fail(check.outcome == Outcome::kNoAnswer ? kExitNoAnswer : kExitFailed,
                    who +
                        "the device acknowledged the password write, but a read with the new "
                        "password did not succeed",
                    json{{"result", "check failed"}});
  }
  out.Note(who + "password changed and confirmed");
  if (out.as_json()) out.Print({{"ok", true}, {"result", "changed"}, {"device", DeviceJson(d)}});
  return kExitOk;
}

// ---- reboot ----

int RunReboot(const GlobalOptions& options, const std::string& device) {
  const Reporter out(options.json);
  KeyText key;
  std::unique_ptr<Session> session;
  FoundDevice d;
  if (const int code = OpenOneDevice(options, device, out, key, &session, &d); code != kExitOk) {
    return code;
  }
  const RequestBytes request = RestartRequest();
  // Sent once: a repeat could restart the device twice.
  const RequestResult r = session->Request(d, request.data(), false, Timeout(options));
  if (r.outcome != Outcome::kDone) return OutcomeFailure(out, d, r.outcome, "restart", options);
  out.Note(FormatMac(d.entry.device_mac) + ": restarting");
  if (out.as_json()) out.Print({{"ok", true}, {"result", "restarting"}, {"device", DeviceJson(d)}});
  return kExitOk;
}

// ---- upload ----

namespace {

class ProgressDisplay {
 public:
  ProgressDisplay() : tty_(isatty(STDERR_FILENO) != 0) {}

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

}  // namespace

int RunUpload(const GlobalOptions& options, const std::string& device,
              const std::optional<std::string>& file, const std::string& retry_after) {
  const Reporter out(options.json);
  std::optional<RetryAfter> retry;
  if (!retry_after.empty()) {
    RetryAfter parsed;
    if (!ParseRetryAfter(retry_after, &parsed)) {
      return out.Fail(kExitUsage, "--retry-after: \"" + retry_after +
                                      "\" is neither auto nor milliseconds (1..60000)");
    }
    retry = parsed;
  }

  // The file, or the default page; a named file that is missing is an error here, not a
  // reason to write the default page over its path.
  auto image = std::make_unique<transfer::PageImage>();
  const transfer::PreparedUpload prepared = transfer::PrepareUpload(
      *image, file ? transfer::PageSource::File(*file) : transfer::PageSource::DefaultPage());
  const std::string source = file ? *file : "the built-in default page";
  switch (prepared.status) {
    case transfer::PrepareStatus::kPlaced:
      break;
    case transfer::PrepareStatus::kNotLoaded:
      return out.Fail(kExitUsage,
                      FileRefusalText("", source, prepared.file.error, prepared.file.system_error,
                                      prepared.file.bytes, transfer::UPLOAD_SIZE_MAX));
    case transfer::PrepareStatus::kTooLarge:
      return out.Fail(kExitUsage, source + " is too large for the device's flash (" +
                                      std::to_string(prepared.file.bytes) + " bytes, at most " +
                                      std::to_string(transfer::UPLOAD_SIZE_MAX) + ")");
  }
  const transfer::PageCounts planned = prepared.pages;

  KeyText key;
  int code = KeyFromPassword(options, key, out);
  if (code != kExitOk) return code;
  auto session = MakeSession(options, key, out, &code);
  if (!session) return code;

  transfer::SystemClock clock;
  transfer::DefaultRepeatPolicy default_policy;
  std::optional<PacedRepeatPolicy> paced;
  if (retry) {
    paced.emplace(retry->automatic ? std::nullopt
                                   : std::optional<PacedRepeatPolicy::Duration>(retry->interval));
  }
  transfer::RepeatPolicy& policy =
      paced ? static_cast<transfer::RepeatPolicy&>(*paced) : default_policy;
  // One engine per endpoint, attached before the endpoints open; only the one on the
  // device's endpoint is started.
  std::vector<std::unique_ptr<transfer::TransferEngine>> engines;
  for (std::size_t i = 0; i < session->core_count(); ++i) {
    engines.push_back(std::make_unique<transfer::TransferEngine>(session->core(i), session->sink(),
                                                                 *image, clock, policy));
    session->core(i).endpoint().SetTransferHooks(engines.back().get());
  }
  // The receiver threads call into the engines: stop them before the engines go.
  struct CloseFirst {
    Session& s;
    ~CloseFirst() { s.Close(); }
  } close_first{*session};

  if ((code = OpenSession(*session, out)) != kExitOk) return code;
  FoundDevice d;
  if ((code = ResolveOne(*session, device, options, out, &d)) != kExitOk) return code;

  // A read first: it shows a wrong password at once instead of after the engine's time-out,
  // and it measures the round trip for --retry-after auto.
  const RequestResult probe = ReadConfig(*session, d, options);
  if (probe.outcome != Outcome::kDone) {
    return OutcomeFailure(out, d, probe.outcome, "read before the upload", options);
  }
  if (paced) paced->SeedRoundTrip(probe.round_trip);
  session->TakeTrouble(d);
  session->TakeProgress();

  const auto started = Clock::now();
  out.Note("uploading " + source + " (" + std::to_string(prepared.file.bytes) + " bytes, " +
           std::to_string(planned.total) + " pages) to " + Describe(d));
  engines[d.core]->Start(d.entry.device_mac, d.entry.unit_id);

  ProgressDisplay display;
  display.Show(0, planned.total);
  bool finished = false;
  bool failed = false;
  Session::Trouble trouble;
  Clock::time_point last_heard = Clock::now();
  while (!finished && !failed) {
    const Clock::duration slice =
        paced ? std::clamp<Clock::duration>(paced->interval() / 4, std::chrono::milliseconds(1),
                                            std::chrono::milliseconds(50))
              : Clock::duration(kEngineSilence);
    const bool heard = session->Pump(Clock::now() + slice, [&] {
      const Session::Trouble t = session->TakeTrouble(d);
      trouble.refused = trouble.refused || t.refused;
      trouble.unverified = trouble.unverified || t.unverified;
      return trouble.refused || !session->TakeProgress().empty() ||
             !engines[d.core]->TransferActive();
    });
    if (heard) last_heard = Clock::now();
    // Progress counts come from the image itself; the messages only wake the loop. The flag
    // is read first: the engine marks the last page done before it lowers the flag, so a
    // lowered flag read here means the counts below are final.
    const bool active = engines[d.core]->TransferActive();
    const transfer::PageCounts now = transfer::CountPages(*image);
    display.Show(now.done, now.total);
    if (trouble.refused) break;
    if (now.done == now.total) finished = true;
    if (!active && !finished) failed = true;
    if (Clock::now() - last_heard >= kEngineSilence) failed = true;
  }
  display.End();
  session->Close();
  const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
  const transfer::PageCounts end = transfer::CountPages(*image);

  json extra;
  extra["pages_done"] = end.done;
  extra["pages"] = end.total;
  extra["seconds"] = seconds;
  const std::string who = FormatMac(d.entry.device_mac) + ": ";
  if (trouble.refused) {
    return out.Fail(kExitFailed, who + "the device refused a page: the password may be wrong",
                    extra);
  }
  if (!finished) {
    const std::string progress =
        std::to_string(end.done) + " of " + std::to_string(end.total) + " pages confirmed";
    if (trouble.unverified) {
      return out.Fail(kExitFailed,
                      who + "upload failed, " + progress +
                          "; acknowledgements failed their check: the password may be wrong",
                      extra);
    }
    return out.Fail(kExitNoAnswer, who + "upload failed: no acknowledgement for 7 s, " + progress,
                    extra);
  }
  std::ostringstream summary;
  summary.precision(3);
  summary << who << "upload complete: " << end.total << " pages in " << seconds << " s";
  if (paced) {
    summary << ", repeats " << paced->repeats() << ", repeat interval "
            << std::chrono::duration<double, std::milli>(paced->interval()).count() << " ms";
  }
  out.Note(summary.str());
  if (out.as_json()) {
    json doc{{"ok", true}, {"result", "written"}, {"device", DeviceJson(d)}};
    doc["bytes"] = prepared.file.bytes;
    doc["pages"] = end.total;
    doc["seconds"] = seconds;
    if (paced) {
      doc["repeats"] = paced->repeats();
      doc["repeat_interval_ms"] =
          std::chrono::duration<double, std::milli>(paced->interval()).count();
    }
    out.Print(doc);
  }
  return kExitOk;
}

// ---- export ----

int RunExport(const GlobalOptions& options, const std::vector<std::string>& devices,
              const std::string& output, bool csv) {
  const Reporter out(options.json);
  const bool as_csv = csv || EndsWith(output, ".csv");
  KeyText key;
  std::unique_ptr<Session> session;
  int code = OpenKeyedSession(options, out, key, &session);
  if (code != kExitOk) return code;

  std::vector<Selector> selectors;
  for (const auto& t : devices) selectors.push_back(ParseSelector(t));
  std::vector<std::optional<FoundDevice>> found;
  if ((code = ResolveDevices(*session, selectors, options, out, &found)) != kExitOk) return code;

  std::vector<SettingsRecord> records;
  int worst = kExitOk;
  json failures = json::array();
  for (std::size_t i = 0; i < selectors.size(); ++i) {
    std::string problem;
    int failure = kExitOk;
    if (!found[i]) {
      failure = kExitNoAnswer;
      problem =
          "\"" + selectors[i].text + "\": no answer to the discovery within " + Seconds(options);
    } else {
      const RequestResult r = ReadConfig(*session, *found[i], options);
      if (r.outcome == Outcome::kDone) {
        records.push_back(RecordFromConfig(found[i]->entry.device_mac, *r.config));
        continue;
      }
      Failure f =
          FailureOf(r.outcome, FormatMac(found[i]->entry.device_mac) + ": ", "read", options);
      failure = f.code;
      problem = std::move(f.message);
    }
    out.Note(problem);
    failures.push_back({{"device", selectors[i].text}, {"error", problem}});
    if (worst != kExitFailed) worst = failure;
  }
  session->Close();

  const std::string document =
      as_csv ? SettingsToCsv(records) : SettingsToJson(records).dump(2) + "\n";
  if (output.empty() || output == "-") {
    std::cout << document;
  } else {
    std::ofstream file(output, std::ios::binary | std::ios::trunc);
    file << document;
    file.close();
    if (!file) return out.Fail(kExitUsage, "cannot write " + output);
    out.Note(std::to_string(records.size()) + " record(s) written to " + output);
    if (out.as_json()) {
      out.Print({{"ok", worst == kExitOk},
                 {"file", output},
                 {"records", records.size()},
                 {"failures", failures}});
    }
  }
  return worst;
}

// ---- apply ----

int RunApply(const GlobalOptions& options, const std::string& path, bool csv) {
  const Reporter out(options.json);
  std::string text;
  std::string error;
  if (!ReadInputFile("", path, kSettingsFileLimit, &text, &error)) {
    return out.Fail(kExitUsage, error);
  }
  std::vector<SettingsRecord> records;
  const bool as_csv = csv || EndsWith(path, ".csv");
  if (!(as_csv ? SettingsFromCsv(text, &records, &error)
               : SettingsFromJson(text, &records, &error))) {
    return out.Fail(kExitUsage, path + ": " + error);
  }
  for (const auto& r : records) {
    if (!r.uri) continue;
    if (const BuiltRequest uri = WriteUriRequest(*r.uri, TextRule::kRefuse); !uri.ok()) {
      return out.Fail(kExitUsage, path + ": " + FormatMac(r.mac) + ": " +
                                      RequestErrorText(uri.error, "uri", URI_MAX_BYTES));
    }
  }

  KeyText key;
  std::unique_ptr<Session> session;
  int code = OpenKeyedSession(options, out, key, &session);
  if (code != kExitOk) return code;

  std::vector<Selector> selectors;
  for (const auto& r : records) {
    Selector s;
    s.text = FormatMac(r.mac);
    s.mac = r.mac;
    selectors.push_back(s);
  }
  std::vector<std::optional<FoundDevice>> found;
  if ((code = ResolveDevices(*session, selectors, options, out, &found)) != kExitOk) return code;

  bool any_failed = false;
  bool any_silent = false;
  std::vector<std::vector<std::string>> rows = {{"MAC", "ALIAS", "RESULT"}};
  json results = json::array();
  for (std::size_t i = 0; i < records.size(); ++i) {
    const SettingsRecord& rec = records[i];
    WriteReport report;
    if (!found[i]) {
      report.code = kExitNoAnswer;
      report.result = "no answer";
      report.message =
          FormatMac(rec.mac) + ": no answer to the discovery within " + Seconds(options);
    } else {
      report = WriteVerified(*session, *found[i], rec.changes, options);
      if (report.code == kExitOk && rec.uri) {
        const BuiltRequest request = WriteUriRequest(*rec.uri, TextRule::kRefuse);
        const RequestResult r = session->Request(*found[i], request.packet.data(), false,
                                                 Timeout(options), kResendEvery);
        if (r.outcome != Outcome::kDone) {
          Failure f = FailureOf(r.outcome, "", "URI write", options);
          report.code = f.code;
          report.result = std::move(f.result);
          report.message =
              FormatMac(rec.mac) + ": configuration written, URI " + report.result;
        }
      }
    }
    if (report.code != kExitOk) out.Note(report.message);
    any_failed = any_failed || report.code == kExitFailed || report.code == kExitUsage;
    any_silent = any_silent || report.code == kExitNoAnswer;
    const std::string alias = report.code == kExitOk
                                  ? FieldText(report.after, Field::kAlias)
                                  : (found[i] ? Alias(found[i]->entry) : std::string("-"));
    rows.push_back({FormatMac(rec.mac), alias, report.result});
    json r{{"mac", FormatMac(rec.mac)}, {"result", report.result}};
    if (report.code != kExitOk) r["error"] = report.message;
    results.push_back(std::move(r));
  }
  session->Close();
  const int result = any_failed ? kExitFailed : any_silent ? kExitNoAnswer : kExitOk;
  if (out.as_json()) {
    json doc{{"ok", result == kExitOk}};
    if (result != kExitOk) doc["exit"] = result;
    doc["results"] = results;
    out.Print(doc);
  } else {
    PrintTable(rows);
  }
  return result;
}

}  // namespace linkprobe::cli
