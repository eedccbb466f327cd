// The command line's reporting: stderr notes, JSON documents, tables and failure messages.
#include "cli/report.h"
#include "protocol/address_text.h"

#include <algorithm>
#include <cstdint>
#include <iostream>
#include <sstream>

#include "net/device_table.h"
#include "protocol/codepage.h"

namespace linkprobe::cli {

namespace {

// The length of the well-formed UTF-8 sequence at `s[i]` (no overlong form, no surrogate,
// nothing above U+10FFFF), 0 when there is none, and its code point in `cp`.
std::size_t Utf8At(std::string_view s, std::size_t i, uint32_t* cp) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
  const unsigned char c = byte(0);
  if (c < 0x80) {
    *cp = c;
    return 1;
  }
  std::size_t len = 0;
  unsigned char low = 0x80, high = 0xBF;  // the allowed range of the second byte
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    if (c == 0xE0) low = 0xA0;
    if (c == 0xED) high = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    if (c == 0xF0) low = 0x90;
    if (c == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (i + len > s.size() || byte(1) < low || byte(1) > high) return 0;
  uint32_t value = c & (0x7F >> len);
  for (std::size_t k = 1; k < len; ++k) {
    if ((byte(k) & 0xC0) != 0x80) return 0;
    value = (value << 6) | (byte(k) & 0x3F);
  }
  *cp = value;
  return len;
}

// Code points that steer a terminal or the order of text rather than show a character.
bool Steers(uint32_t cp) {
  return (cp >= 0x80 && cp <= 0x9F) ||      // C1 controls (CSI, OSC, ...)
         cp == 0x061C ||                    // Arabic letter mark
         cp == 0x200E || cp == 0x200F ||    // left-to-right and right-to-left marks
         (cp >= 0x2028 && cp <= 0x202E) ||  // separators, embeddings and overrides
         (cp >= 0x2066 && cp <= 0x2069);    // isolates
}

void AppendHex(std::string& out, const char* prefix, uint32_t value, int digits) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += prefix;
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) out += kHex[(value >> shift) & 0xF];
}

}  // namespace

std::string ForTerminal(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    uint32_t cp = 0;
    const std::size_t len = Utf8At(text, i, &cp);
    if (len == 0) {
      AppendHex(out, "\\x", static_cast<unsigned char>(text[i]), 2);
      ++i;
      continue;
    }
    if (cp < 0x20 || cp == 0x7F) {
      AppendHex(out, "\\x", cp, 2);
    } else if (Steers(cp)) {
      AppendHex(out, "\\u", cp, 4);
    } else {
      out.append(text, i, len);
    }
    i += len;
  }
  return out;
}

std::string DumpJson(const json& doc, int indent) {
  // The dump escapes the C0 controls itself; DEL, the C1 controls and the direction controls
  // it leaves raw, and they can only stand inside strings, where \uNNNN means the same.
  const std::string raw = doc.dump(indent, ' ', false, json::error_handler_t::replace);
  std::string out;
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size();) {
    uint32_t cp = 0;
    const std::size_t len = std::max<std::size_t>(Utf8At(raw, i, &cp), 1);
    if (cp == 0x7F || Steers(cp)) {
      AppendHex(out, "\\u", cp, 4);
    } else {
      out.append(raw, i, len);
    }
    i += len;
  }
  return out;
}

std::string Message::Joined() const {
  std::string out = text;
  for (const std::string& d : details) out += "\n  " + d;
  return out;
}

void Reporter::Note(const Message& message) const {
  std::string line = "linkprobe-cli: " + ForTerminal(message.text);
  for (const std::string& d : message.details) line += "\n  " + ForTerminal(d);
  std::cerr << line << "\n";
}

int Reporter::Fail(int code, const Message& message, json extra) const {
  Note(message);
  if (json_) {
    json doc;
    doc["ok"] = false;
    doc["exit"] = code;
    doc["error"] = message.Joined();
    for (auto& [k, v] : extra.items()) doc[k] = v;
    std::cout << DumpJson(doc) << "\n";
  }
  return code;
}

void Reporter::Print(const json& doc) const {
  std::cout << DumpJson(doc) << "\n";
}

void Reporter::PrintLine(const json& doc) const {
  std::cout << DumpJson(doc, -1) << std::endl;
}

std::string Seconds(const GlobalOptions& options) {
  std::ostringstream s;
  s << options.timeout_seconds << " s";
  return s.str();
}

std::string Alias(const net::DeviceEntry& entry) {
  return FromDeviceBytes(entry.alias_text);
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

void PrintRecord(const FoundDevice& d, const DeviceConfig& config) {
  std::vector<std::vector<std::string>> rows;
  rows.push_back({"mac", FormatMac(d.entry.device_mac)});
  rows.push_back({"unit_id", FormatMac(d.entry.unit_id)});
  if (!d.interface.empty()) rows.push_back({"interface", d.interface});
  for (Field f : kAllFields) rows.push_back({FieldName(f), FieldText(config, f)});
  PrintTable(rows);
}

json SourcesJson(const net::DeviceEntry& entry) {
  json list = json::array();
  if (entry.source.known()) list.push_back(net::FormatSource(entry.source));
  for (const net::SourceAddress& a : entry.other_sources) list.push_back(net::FormatSource(a));
  return list;
}

std::string SourcesText(const net::DeviceEntry& entry) {
  std::string text;
  for (const auto& a : SourcesJson(entry)) {
    text += (text.empty() ? "" : ", ") + a.get<std::string>();
  }
  return text;
}

std::string ConflictText(const FoundDevice& d) {
  return "mac conflict: " + FormatMac(d.entry.device_mac) +
         " answers discovery from more than one address (" + SourcesText(d.entry) +
         "); two hosts claim it, or one forges it";
}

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

std::vector<std::string> FormatTable(const std::vector<std::vector<std::string>>& raw_rows) {
  std::vector<std::string> lines;
  if (raw_rows.empty()) return lines;
  std::vector<std::vector<std::string>> rows;
  for (const auto& r : raw_rows) {
    rows.emplace_back();
    for (const auto& cell : r) rows.back().push_back(ForTerminal(cell));
  }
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
    lines.push_back(std::move(line));
  }
  return lines;
}

void PrintTable(const std::vector<std::vector<std::string>>& rows) {
  for (const std::string& line : FormatTable(rows)) std::cout << line << "\n";
}

std::string TableFullText(int max_devices) {
  return "the device table is full: " + std::to_string(max_devices) +
         " devices are listed and answers from further devices were turned away";
}

std::string MissingFromFullTable(bool table_full, int max_devices) {
  if (!table_full) return {};
  return "; the device table was full (" + std::to_string(max_devices) +
         " devices), so its answer may have been turned away";
}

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

std::string RequestErrorText(RequestError error, const std::string& what, std::size_t limit) {
  if (error == RequestError::kTooLong) {
    return what + ": at most " + std::to_string(limit) + " bytes in " + DeviceCodePage();
  }
  return what + ": has characters the device code page (" + DeviceCodePage() + ") cannot hold";
}

int UsageError(const std::string& text) {
  std::cerr << ForTerminal(text) << "\nRun with --help for more information.\n";
  return kExitUsage;
}

}  // namespace linkprobe::cli
