// The command line's reporting: stderr notes, JSON documents, tables and failure messages.
#include "cli/report.h"

#include <algorithm>
#include <cstdint>
#include <iostream>
#include <sstream>

#include "net/device_table.h"
#include "protocol/codepage.h"

namespace linkprobe::cli {

void Reporter::Note(const std::string& text) const {
  std::cerr << "linkprobe-cli: " << text << "\n";
}

int Reporter::Fail(int code, const std::string& text, json extra) const {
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

void Reporter::Print(const json& doc) const {
  std::cout << doc.dump(2) << "\n";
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
  std::string out =
      net::FormatMac(d.entry.device_mac) + " (" + Alias(d.entry) + ", " + d.entry.ip_text;
  if (!d.interface.empty()) out += ", on " + d.interface;
  return out + ")";
}

json DeviceJson(const FoundDevice& d) {
  json j;
  j["alias"] = Alias(d.entry);
  j["ip"] = d.entry.ip_text;
  j["mac"] = net::FormatMac(d.entry.device_mac);
  j["unit_id"] = net::FormatMac(d.entry.unit_id);
  if (!d.interface.empty()) j["interface"] = d.interface;
  return j;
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
  const Failure f = FailureOf(outcome, net::FormatMac(d.entry.device_mac) + ": ", what, options);
  if (f.code == kExitOk) return kExitOk;
  return out.Fail(f.code, f.message, json{{"result", f.result}});
}

std::string RequestErrorText(RequestError error, const std::string& what, std::size_t limit) {
  if (error == RequestError::kTooLong) {
    return what + ": at most " + std::to_string(limit) + " bytes in " + DeviceCodePage();
  }
  return what + ": has characters the device code page (" + DeviceCodePage() + ") cannot hold";
}

}  // namespace linkprobe::cli
