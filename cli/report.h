// How the command line reports: messages for people on stderr, one JSON document for scripts
// on stdout, tables, the words for a device, and the one mapping from a request's outcome to
// an exit code and a message.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/commands.h"
#include "cli/session.h"
#include "protocol/requests.h"

namespace linkprobe::cli {

using json = nlohmann::ordered_json;

// Messages for people go to stderr; with --json every command also prints exactly one JSON
// document on stdout, failures included.
class Reporter {
 public:
  explicit Reporter(bool json) : json_(json) {}
  bool as_json() const { return json_; }

  void Note(const std::string& text) const;
  // Notes `text` and, with --json, prints {"ok": false, "exit": code, "error": text} plus
  // `extra`. Returns `code`.
  int Fail(int code, const std::string& text, json extra = json::object()) const;
  void Print(const json& doc) const;

 private:
  bool json_;
};

// The time-out as text ("3 s").
std::string Seconds(const GlobalOptions& options);

// The alias of a listed device, decoded from the device code page.
std::string Alias(const net::DeviceEntry& entry);
// "MAC (alias, ip[, on interface])".
std::string Describe(const FoundDevice& d);
json DeviceJson(const FoundDevice& d);

// Terminal columns: CJK characters take two cells.
std::size_t DisplayWidth(const std::string& s);
// Columns padded to their widest cell, two spaces apart, on stdout.
void PrintTable(const std::vector<std::vector<std::string>>& rows);

// What a request that did not end in a verified answer means for a script and for people:
// the one mapping from an outcome to the exit code, the result word and the message.
struct Failure {
  int code = kExitOk;
  std::string result;  // "refused", "unverified", "no answer"
  std::string message;
};
// `who` starts the message ("00:1A:..: " or ""), `what` names the request ("read").
Failure FailureOf(Outcome outcome, const std::string& who, const std::string& what,
                  const GlobalOptions& options);
// Reports FailureOf for device `d` and returns its code; kExitOk for a verified answer.
int OutcomeFailure(const Reporter& out, const FoundDevice& d, Outcome outcome,
                   const std::string& what, const GlobalOptions& options);

// Why a text cannot be sent, for `what` ("uri", "the new password") limited to `limit` bytes.
std::string RequestErrorText(RequestError error, const std::string& what, std::size_t limit);

}  // namespace linkprobe::cli
