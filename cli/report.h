// How the command line reports: messages for people on stderr, one JSON document for scripts
// on stdout, tables, the words for a device, and the one mapping from a request's outcome to
// an exit code and a message.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/commands.h"
#include "cli/session.h"
#include "protocol/requests.h"

namespace linkprobe::cli {

using json = nlohmann::ordered_json;

// Text as it may reach a terminal for people: bytes that are no UTF-8 become \xNN, the C0
// controls (ESC, CR, LF, ...) and DEL become \xNN, and the C1 controls, the bidirectional
// marks, embeddings, overrides and isolates and the line and paragraph separators become
// \uNNNN. Whatever a device or a user put in a text, it can neither move the cursor, retitle
// the window, start a new line nor reorder what follows. Every text for people goes through
// this one function.
std::string ForTerminal(std::string_view text);

// A JSON document as text, indented by two: bytes that are no UTF-8 become U+FFFD instead of
// an exception, and every control character, DEL, C1 and direction controls included, stands
// escaped (\u001b), so a document shown on a terminal cannot steer it either.
// `indent` -1 gives one line (NDJSON).
std::string DumpJson(const json& doc, int indent = 2);

// A message for people: its text and indented detail lines (the devices that match, the
// fields that differ). For JSON they are joined with "\n  ".
struct Message {
  Message(std::string t = {}, std::vector<std::string> d = {})
      : text(std::move(t)), details(std::move(d)) {}
  Message(const char* t) : text(t) {}
  std::string text;
  std::vector<std::string> details;
  std::string Joined() const;
};

// Messages for people go to stderr, escaped; with --json every command also prints exactly
// one JSON document on stdout, failures included.
class Reporter {
 public:
  explicit Reporter(bool json) : json_(json) {}
  bool as_json() const { return json_; }

  void Note(const Message& message) const;
  // Notes `message` and, with --json, prints {"ok": false, "exit": code, "error": message}
  // plus `extra`. Returns `code`.
  int Fail(int code, const Message& message, json extra = json::object()) const;
  void Print(const json& doc) const;
  // One document on one line, flushed at once (a stream of changes for monitoring).
  void PrintLine(const json& doc) const;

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
// A device's configuration record as a table on stdout: MAC, unit id, the interface it
// answered on, and every field.
void PrintRecord(const FoundDevice& d, const DeviceConfig& config);

// Terminal columns: CJK characters take two cells.
std::size_t DisplayWidth(const std::string& s);
// Columns padded to their widest cell, two spaces apart, on stdout; cells through
// ForTerminal.
void PrintTable(const std::vector<std::vector<std::string>>& rows);
// The lines PrintTable prints, without their line ends.
std::vector<std::string> FormatTable(const std::vector<std::vector<std::string>>& rows);

// Every address that answered discovery for the device, the first one first: ["a:p", ...].
json SourcesJson(const net::DeviceEntry& entry);
// The same joined by ", ".
std::string SourcesText(const net::DeviceEntry& entry);
// "mac conflict: 00:1A:..:5E answers discovery from A and from B; ..." for a device that
// answered from more than one address.
std::string ConflictText(const FoundDevice& d);

// Said once when a full device table turned discovery answers away.
std::string TableFullText(int max_devices);
// Appended to "no answer to the discovery" when the table was full; "" otherwise.
std::string MissingFromFullTable(bool table_full, int max_devices);

// What a request that did not end in a verified answer means for a script and for people:
// the one mapping from an outcome to the exit code, the result word and the message.
struct Failure {
  int code = kExitOk;
  std::string result;  // "refused", "unverified", "no answer"
  Message message;
};
// `who` starts the message ("00:1A:..: " or ""), `what` names the request ("read").
Failure FailureOf(Outcome outcome, const std::string& who, const std::string& what,
                  const GlobalOptions& options);
// Reports FailureOf for device `d` and returns its code; kExitOk for a verified answer.
int OutcomeFailure(const Reporter& out, const FoundDevice& d, Outcome outcome,
                   const std::string& what, const GlobalOptions& options);

// A usage error that the parser could not see (a combination of options, a missing device):
// the text, escaped, and where to read more on stderr. Returns kExitUsage.
int UsageError(const std::string& text);

// Why a text cannot be sent, for `what` ("uri", "the new password") limited to `limit` bytes.
std::string RequestErrorText(RequestError error, const std::string& what, std::size_t limit);

}  // namespace linkprobe::cli
