// Command-line parsing with CLI11, and the JSON fleet file.
#include "sim/options.h"

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstring>
#include <functional>
#include <nlohmann/json.hpp>
#include <ostream>
#include <sstream>
#include <vector>

#include "linkprobe/version.h"
#include "protocol/address_text.h"
#include "protocol/codepage.h"
#include "sim/sim_system.h"

namespace linkprobe::sim {
namespace {

constexpr uint64_t kFleetFileLimit = uint64_t{16} << 20;  // 16 MiB
constexpr uint64_t kPasswordFileLimit = uint64_t{4} << 10;

// MAC addresses and unit ids share one text form.
bool ParseSixBytes(const std::string& text, std::array<uint8_t, 6>& out) {
  const std::optional<MacAddress> bytes = ParseMac(text);
  if (bytes) out = *bytes;
  return bytes.has_value();
}

bool ParseIp(const std::string& text, uint8_t out[4]) {
  const std::optional<Ipv4Address> address = ParseIpv4(text);
  if (address) std::memcpy(out, address->data(), address->size());
  return address.has_value();
}

// Device bytes of a password; error text when it does not fit the device's 15 bytes.
std::string PasswordBytes(const std::string& utf8, std::string& out) {
  out = ToDeviceBytes(utf8);
  if (out.size() > PASSWORD_MAX_BYTES) {
    return "the password takes " + std::to_string(out.size()) + " bytes; a bridge holds at most " +
           std::to_string(PASSWORD_MAX_BYTES);
  }
  if (out.find('\0') != std::string::npos) return "the password contains a NUL character";
  return {};
}

// Reads an input file whole when it is a regular file of at most `limit` bytes, never
// reading past the limit. False with the reason in `*error` otherwise.
bool ReadInputFile(const std::string& path, uint64_t limit, std::string* bytes,
                   std::string* error) {
  const int fd = sim_system::OpenInputFile(path, error);
  if (fd < 0) return false;
  bytes->clear();
  char buffer[16384];
  bool ok = true;
  for (;;) {
    const int64_t n = sim_system::ReadFile(fd, buffer, sizeof(buffer));
    if (n == 0) break;
    if (n < 0) {
      *error = std::strerror(errno);
      ok = false;
      break;
    }
    if (bytes->size() + static_cast<uint64_t>(n) > limit) {
      *error = "larger than " + std::to_string(limit) + " bytes";
      ok = false;
      break;
    }
    bytes->append(buffer, static_cast<std::size_t>(n));
  }
  sim_system::CloseFile(fd);
  return ok;
}

}  // namespace

std::string LoadFleetFile(const std::string& path, const BridgeSetup& first,
                          std::vector<BridgeSetup>& bridges) {
  std::string text;
  std::string error;
  if (!ReadInputFile(path, kFleetFileLimit, &text, &error)) {
    return "cannot read fleet file " + path + ": " + error;
  }
  nlohmann::json doc = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!doc.is_array() || doc.empty()) return path + ": expected a non-empty JSON array of bridges";
  if (doc.size() > kMaxBridges) {
    return path + ": " + std::to_string(doc.size()) + " bridges, at most " +
           std::to_string(kMaxBridges);
  }
  const std::vector<BridgeSetup> counted = MakeFleet(first, doc.size());
  bridges.clear();
  for (std::size_t i = 0; i < doc.size(); ++i) {
    const nlohmann::json& entry = doc[i];
    const std::string where = path + ": bridge " + std::to_string(i);
    if (!entry.is_object()) return where + ": not an object";
    BridgeSetup b = counted[i];
    auto text = [&](const char* key, std::string& value) {
      if (!entry.contains(key)) return true;
      if (!entry[key].is_string()) return false;
      value = entry[key].get<std::string>();
      return true;
    };
    std::string value;
    if (!text("mac", value)) return where + ": mac must be a string";
    if (!value.empty() && !ParseSixBytes(value, b.mac)) return where + ": bad mac " + value;
    value.clear();
    if (!text("unit_id", value)) return where + ": unit_id must be a string";
    if (!value.empty() && !ParseSixBytes(value, b.unit_id)) return where + ": bad unit_id " + value;
    value.clear();
    if (!text("ip", value)) return where + ": ip must be a string";
    if (!value.empty() && !ParseIp(value, b.config.device_ip)) return where + ": bad ip " + value;
    if (entry.contains("alias")) {
      if (!text("alias", value)) return where + ": alias must be a string";
      SetConfigAlias(b.config, ToDeviceBytes(value));
    }
    if (entry.contains("password")) {
      if (!text("password", value)) return where + ": password must be a string";
      std::string bytes;
      const std::string error = PasswordBytes(value, bytes);
      if (!error.empty()) return where + ": " + error;
      b.password = bytes;
    }
    if (entry.contains("uri")) {
      if (!text("uri", value)) return where + ": uri must be a string";
      b.uri = ToDeviceBytes(value).substr(0, URI_MAX_BYTES);
    }
    bridges.push_back(b);
  }
  return {};
}

namespace {

// The values the command line gives, before they are checked and taken into the
// configuration. Options without checks of their own write into the configuration directly.
struct Values {
  explicit Values(SimulatorConfig& c) : config(c) {}
  SimulatorConfig& config;
  std::string bind = "0.0.0.0";
  int port = DEVICE_PORT;
  std::size_t devices = 1;
  BridgeSetup first = DefaultBridge();
  std::string base_mac = FormatMac(first.mac);
  std::string unit_id = FormatMac(first.unit_id);
  std::string alias = std::string(TextField(first.config.alias, ALIAS_MAX_BYTES));
  std::string ip = FormatIp(first.config.device_ip);
  std::string password;
  std::string password_file;
  std::string uri;
  std::string code_page = "GBK";
  int http_port = -1;
  std::string reply = "sender";
  std::string reply_to;
  std::string fleet;
  uint64_t seed = 1;
  UdpFaults faults;
  HttpFaults http;
  std::string http_error_msg;
  int reboot_silence_ms = 2000;
};

using AddOption =
    std::function<CLI::Option*(CLI::App& app, const std::string& flag, const std::string& help)>;

// An option that takes a value into `value`.
template <class T>
AddOption Value(T& value) {
  return [&value](CLI::App& app, const std::string& flag, const std::string& help) {
    return app.add_option(flag, value, help);
  };
}

// An option without a value that sets `value`.
AddOption Flag(bool& value) {
  return [&value](CLI::App& app, const std::string& flag, const std::string& help) {
    return app.add_flag(flag, value, help);
  };
}

// One option in --help order: its flag, its help, what it writes, and what the parser makes
// of its text before that (a transform, then a check).
struct OptionRow {
  const char* flag;
  const char* help;
  AddOption add;
  std::optional<CLI::Validator> check = std::nullopt;
  std::optional<CLI::Validator> transform = std::nullopt;
};

std::vector<OptionRow> OptionTable(Values& v) {
  SimulatorConfig& config = v.config;
  UdpFaults& faults = v.faults;
  HttpFaults& http = v.http;
  const CLI::Validator delay = CLI::Range(0, 600000);
  const CLI::Validator percent = CLI::Range(0.0, 100.0);
  return {
      {"--bind", "IPv4 address to bind the UDP socket (and HTTP) to", Value(v.bind)},
      {"--port", "UDP port; 0 picks a free port", Value(v.port), CLI::Range(0, 65535)},
      {"--devices", "number of bridges; MAC, unit id, alias and IP count up", Value(v.devices),
       CLI::Range(std::size_t{1}, kMaxBridges)},
      {"--base-mac", "MAC address of the first bridge", Value(v.base_mac)},
      {"--unit-id", "unit id of the first bridge (6 bytes in hex)", Value(v.unit_id)},
      {"--alias",
       "alias of the first bridge (UTF-8, stored in the device code page, at most 20 bytes); with "
       "several bridges a trailing number counts up, else -1, -2, ... is appended",
       Value(v.alias)},
      {"--ip", "device IP of the first bridge", Value(v.ip)},
      {"--password",
       "password of every bridge (default empty, at most 15 bytes). Note: other users of this "
       "machine can read a command line; prefer --password-file",
       Value(v.password)},
      {"--password-file",
       "read the password from the first line of FILE (a regular file of at most 4 KiB)",
       Value(v.password_file)},
      {"--uri", "URI page text of every bridge", Value(v.uri)},
      {"--code-page", "iconv name of the device code page for texts", Value(v.code_page)},
      {"--fleet",
       "JSON file: an array of bridges {\"mac\", \"unit_id\", \"alias\", \"ip\", "
       "\"password\", \"uri\"}, each member optional (a regular file of at most 16 MiB); replaces "
       "--devices",
       Value(v.fleet)},
      {"--http-port",
       "serve HTTP: bridge i on port N+i (0: a free port each); off by default. A request may "
       "take 5 s from its first byte to the end of its answer; past 64 connections to a bridge a "
       "newcomer closes the one that waited longest on its client",
       Value(v.http_port), CLI::Range(0, 65535)},
      {"--http-bind", "IPv4 address for the HTTP services (default: the --bind address)",
       Value(config.http_bind_address)},
      {"--reply",
       "where replies go: 'sender' (the request's address and port) or 'broadcast' "
       "(255.255.255.255:60000 or --reply-to; only inside a private network namespace)",
       Value(v.reply), CLI::IsMember({"sender", "broadcast"})},
      {"--reply-to",
       "ADDR:PORT that --reply broadcast sends to (e.g. 127.255.255.255:60000); implies --reply "
       "broadcast",
       Value(v.reply_to)},
      {"--log",
       "write every datagram received and sent to FILE (summary line and hex; mode 0600, "
       "password pages without their payload)",
       Value(config.log_path)},
      {"--log-max-size",
       "bytes the --log FILE may reach (suffixes KiB, MiB, GiB; default 64 MiB); then FILE is "
       "renamed FILE.1, replacing it, and a new FILE begins, so the log takes at most twice this "
       "on disk",
       Value(config.log_max_bytes), CLI::Range(uint64_t{4096}, uint64_t{1} << 40),
       CLI::AsSizeValue(false)},
      {"--max-queued-replies",
       "replies that may wait for their due time; past it they are dropped and counted",
       Value(config.max_queued_replies), CLI::Range(std::size_t{1}, std::size_t{1} << 24)},
      {"--seed", "seed of the fault-injection random numbers", Value(v.seed)},
      {"--drop-requests", "percentage of requests ignored as if lost",
       Value(faults.drop_requests_pct), percent},
      {"--drop-replies", "percentage of replies not sent (the request still takes effect)",
       Value(faults.drop_replies_pct), percent},
      {"--delay-ms", "delay every reply by N ms", Value(faults.delay_ms), delay},
      {"--duplicate-replies", "send every reply twice", Flag(faults.duplicate_replies)},
      {"--silent", "receive and log, but act on nothing and answer nothing", Flag(faults.silent)},
      {"--refuse-all", "refuse every sealed request (discovery is still answered)",
       Flag(faults.refuse_all)},
      {"--corrupt-echo",
       "flip one byte of the payload echoed in page acknowledgements (flash stays right)",
       Flag(faults.corrupt_echo)},
      {"--reboot-silence-ms", "how long a bridge stays silent after a restart request",
       Value(v.reboot_silence_ms), delay},
      {"--http-status", "GET /readCard answers with this HTTP status and a text body",
       Value(http.status), CLI::Range(100, 599)},
      {"--http-not-json", "GET /readCard answers 200 with a non-JSON body", Flag(http.not_json)},
      {"--http-error-msg", "GET /readCard adds \"errorMsg\": TEXT to its JSON",
       Value(v.http_error_msg)},
      {"--http-delay-ms", "GET /readCard waits N ms before answering", Value(http.delay_ms), delay},
  };
}

}  // namespace

std::optional<int> ParseCommandLine(int argc, const char* const* argv, SimulatorConfig& config,
                                    std::ostream& out, std::ostream& err) {
  CLI::App app(
      "linkprobe-sim: simulated card-reader bridges on one UDP socket.\n"
      "Answers discovery in the clear, opens every other request under the bridge's own\n"
      "password, refuses (command + 0xC0) what does not open, keeps 1408 flash pages of\n"
      "256 bytes per bridge and serves the web page found in them over HTTP.\n"
      "Prints \"listening udp ADDR:PORT\" (and one \"http PORT\" line per bridge) when ready;\n"
      "stops cleanly on SIGINT or SIGTERM.",
      "linkprobe-sim");
  app.set_version_flag("--version", "linkprobe-sim " LINKPROBE_VERSION);
  app.option_defaults()->always_capture_default();
  Values v(config);
  for (const OptionRow& row : OptionTable(v)) {
    CLI::Option* option = row.add(app, row.flag, row.help);
    if (row.transform) option->transform(*row.transform);
    if (row.check) option->check(*row.check);
  }

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e, out, err);
  }

  auto fail = [&](const std::string& message) {
    err << "linkprobe-sim: " << message << "\n";
    return 2;
  };

  // The values that need more than the parser's checks, and those that depend on each other.
  SetDeviceCodePage(v.code_page);
  config.bind_address = v.bind;
  config.port = static_cast<uint16_t>(v.port);
  config.seed = v.seed;
  config.faults = v.faults;
  config.reboot_silence_ms = v.reboot_silence_ms;
  if (app.get_option("--http-error-msg")->count() > 0) v.http.error_msg = v.http_error_msg;
  config.http_faults = v.http;
  if (v.http_port >= 0) config.http_port = static_cast<uint16_t>(v.http_port);
  if (!ParseIpv4(v.bind)) return fail("--bind: not an IPv4 address");
  if (!config.http_bind_address.empty() && !ParseIpv4(config.http_bind_address)) {
    return fail("--http-bind: not an IPv4 address");
  }

  config.reply_mode = v.reply == "broadcast" ? ReplyMode::kBroadcast : ReplyMode::kSender;
  if (!v.reply_to.empty()) {
    const std::size_t colon = v.reply_to.rfind(':');
    if (colon == std::string::npos || !ParseIpv4(std::string_view(v.reply_to).substr(0, colon))) {
      return fail("--reply-to: expected ADDR:PORT");
    }
    const std::string port_text = v.reply_to.substr(colon + 1);
    char* end = nullptr;
    const unsigned long reply_port = std::strtoul(port_text.c_str(), &end, 10);
    if (port_text.empty() || *end != '\0' || reply_port == 0 || reply_port > 65535) {
      return fail("--reply-to: bad port");
    }
    config.reply_mode = ReplyMode::kBroadcast;
    config.reply_address = v.reply_to.substr(0, colon);
    config.reply_port = static_cast<uint16_t>(reply_port);
  }

  if (!ParseSixBytes(v.base_mac, v.first.mac)) {
    return fail("--base-mac: expected 00:1A:2B:3C:4D:5E or 12 hex digits");
  }
  if (!ParseSixBytes(v.unit_id, v.first.unit_id)) return fail("--unit-id: expected 12 hex digits");
  if (!ParseIp(v.ip, v.first.config.device_ip)) return fail("--ip: expected A.B.C.D");
  SetConfigAlias(v.first.config, ToDeviceBytes(v.alias));
  if (!v.password_file.empty()) {
    std::string error;
    if (!ReadInputFile(v.password_file, kPasswordFileLimit, &v.password, &error)) {
      return fail("cannot read password file " + v.password_file + ": " + error);
    }
    v.password.resize(std::min(v.password.find('\n'), v.password.size()));
    if (!v.password.empty() && v.password.back() == '\r') v.password.pop_back();
  }
  const std::string password_error = PasswordBytes(v.password, v.first.password);
  if (!password_error.empty()) return fail(password_error);
  v.first.uri = ToDeviceBytes(v.uri).substr(0, URI_MAX_BYTES);

  if (!v.fleet.empty()) {
    const std::string error = LoadFleetFile(v.fleet, v.first, config.bridges);
    if (!error.empty()) return fail(error);
  } else {
    config.bridges = MakeFleet(v.first, v.devices);
  }
  if (v.http_port > 0 &&
      static_cast<std::size_t>(v.http_port) + config.bridges.size() - 1 > 65535) {
    return fail("--http-port too high for " + std::to_string(config.bridges.size()) + " bridges");
  }
  return std::nullopt;
}

}  // namespace linkprobe::sim
