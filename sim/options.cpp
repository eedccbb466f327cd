// Command-line parsing with CLI11, and the JSON fleet file.
#include "sim/options.h"

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>
#include <ostream>
#include <sstream>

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

  std::string bind = "0.0.0.0";
  int port = DEVICE_PORT;
  std::size_t devices = 1;
  BridgeSetup first = DefaultBridge();
  std::string base_mac = FormatMac(first.mac);
  std::string unit_id = FormatMac(first.unit_id);
  std::string alias(TextField(first.config.alias, ALIAS_MAX_BYTES));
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

  app.set_version_flag("--version", "linkprobe-sim " LINKPROBE_VERSION);
  app.option_defaults()->always_capture_default();
  app.add_option("--bind", bind, "IPv4 address to bind the UDP socket (and HTTP) to");
  app.add_option("--port", port, "UDP port; 0 picks a free port")->check(CLI::Range(0, 65535));
  app.add_option("--devices", devices, "number of bridges; MAC, unit id, alias and IP count up")
      ->check(CLI::Range(std::size_t{1}, kMaxBridges));
  app.add_option("--base-mac", base_mac, "MAC address of the first bridge");
  app.add_option("--unit-id", unit_id, "unit id of the first bridge (6 bytes in hex)");
  app.add_option("--alias", alias,
                 "alias of the first bridge (UTF-8, stored in the device code page, at most 20 "
                 "bytes); with several bridges a trailing number counts up, else -1, -2, ... is "
                 "appended");
  app.add_option("--ip", ip, "device IP of the first bridge");
  app.add_option("--password", password,
                 "password of every bridge (default empty, at most 15 bytes). Note: other users "
                 "of this machine can read a command line; prefer --password-file");
  app.add_option("--password-file", password_file,
                 "read the password from the first line of FILE (a regular file of at most 4 "
                 "KiB)");
  app.add_option("--uri", uri, "URI page text of every bridge");
  app.add_option("--code-page", code_page, "iconv name of the device code page for texts");
  app.add_option("--fleet", fleet,
                 "JSON file: an array of bridges {\"mac\", \"unit_id\", \"alias\", \"ip\", "
                 "\"password\", \"uri\"}, each member optional (a regular file of at most 16 "
                 "MiB); replaces --devices");
  app.add_option("--http-port", http_port,
                 "serve HTTP: bridge i on port N+i (0: a free port each); off by default. A "
                 "request may take 5 s from its first byte to the end of its answer; past 64 "
                 "connections to a bridge a newcomer closes the one that waited longest on its "
                 "client")
      ->check(CLI::Range(0, 65535));
  app.add_option("--http-bind", config.http_bind_address,
                 "IPv4 address for the HTTP services (default: the --bind address)");
  app.add_option("--reply", reply,
                 "where replies go: 'sender' (the request's address and port) or 'broadcast' "
                 "(255.255.255.255:60000 or --reply-to; only inside a private network "
                 "namespace)")
      ->check(CLI::IsMember({"sender", "broadcast"}));
  app.add_option("--reply-to", reply_to,
                 "ADDR:PORT that --reply broadcast sends to (e.g. 127.255.255.255:60000); "
                 "implies --reply broadcast");
  app.add_option("--log", config.log_path,
                 "write every datagram received and sent to FILE (summary line and hex; mode 0600, "
                 "password pages without their payload)");
  app.add_option("--log-max-size", config.log_max_bytes,
                 "bytes the --log FILE may reach (suffixes KiB, MiB, GiB; default 64 MiB); then "
                 "FILE is renamed FILE.1, replacing it, and a new FILE begins, so the log takes "
                 "at most twice this on disk")
      ->transform(CLI::AsSizeValue(false))
      ->check(CLI::Range(uint64_t{4096}, uint64_t{1} << 40));
  app.add_option("--max-queued-replies", config.max_queued_replies,
                 "replies that may wait for their due time; past it they are dropped and "
                 "counted")
      ->check(CLI::Range(std::size_t{1}, std::size_t{1} << 24));
  app.add_option("--seed", seed, "seed of the fault-injection random numbers");
  app.add_option("--drop-requests", faults.drop_requests_pct,
                 "percentage of requests ignored as if lost")
      ->check(CLI::Range(0.0, 100.0));
  app.add_option("--drop-replies", faults.drop_replies_pct,
                 "percentage of replies not sent (the request still takes effect)")
      ->check(CLI::Range(0.0, 100.0));
  app.add_option("--delay-ms", faults.delay_ms, "delay every reply by N ms")
      ->check(CLI::Range(0, 600000));
  app.add_flag("--duplicate-replies", faults.duplicate_replies, "send every reply twice");
  app.add_flag("--silent", faults.silent, "receive and log, but act on nothing and answer nothing");
  app.add_flag("--refuse-all", faults.refuse_all,
               "refuse every sealed request (discovery is still answered)");
  app.add_flag("--corrupt-echo", faults.corrupt_echo,
               "flip one byte of the payload echoed in page acknowledgements (flash stays right)");
  app.add_option("--reboot-silence-ms", reboot_silence_ms,
                 "how long a bridge stays silent after a restart request")
      ->check(CLI::Range(0, 600000));
  app.add_option("--http-status", http.status,
                 "GET /readCard answers with this HTTP status and a text body")
      ->check(CLI::Range(100, 599));
  app.add_flag("--http-not-json", http.not_json, "GET /readCard answers 200 with a non-JSON body");
  auto* error_msg = app.add_option("--http-error-msg", http_error_msg,
                                   "GET /readCard adds \"errorMsg\": TEXT to its JSON");
  app.add_option("--http-delay-ms", http.delay_ms, "GET /readCard waits N ms before answering")
      ->check(CLI::Range(0, 600000));

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e, out, err);
  }

  auto fail = [&](const std::string& message) {
    err << "linkprobe-sim: " << message << "\n";
    return 2;
  };

  SetDeviceCodePage(code_page);
  config.bind_address = bind;
  config.port = static_cast<uint16_t>(port);
  config.seed = seed;
  config.faults = faults;
  config.reboot_silence_ms = reboot_silence_ms;
  if (error_msg->count() > 0) http.error_msg = http_error_msg;
  config.http_faults = http;
  if (http_port >= 0) config.http_port = static_cast<uint16_t>(http_port);
  if (!ParseIpv4(bind)) return fail("--bind: not an IPv4 address");
  if (!config.http_bind_address.empty() && !ParseIpv4(config.http_bind_address)) {
    return fail("--http-bind: not an IPv4 address");
  }

  config.reply_mode = reply == "broadcast" ? ReplyMode::kBroadcast : ReplyMode::kSender;
  if (!reply_to.empty()) {
    const std::size_t colon = reply_to.rfind(':');
    if (colon == std::string::npos || !ParseIpv4(std::string_view(reply_to).substr(0, colon))) {
      return fail("--reply-to: expected ADDR:PORT");
    }
    const std::string port_text = reply_to.substr(colon + 1);
    char* end = nullptr;
    const unsigned long reply_port = std::strtoul(port_text.c_str(), &end, 10);
    if (port_text.empty() || *end != '\0' || reply_port == 0 || reply_port > 65535) {
      return fail("--reply-to: bad port");
    }
    config.reply_mode = ReplyMode::kBroadcast;
    config.reply_address = reply_to.substr(0, colon);
    config.reply_port = static_cast<uint16_t>(reply_port);
  }

  if (!ParseSixBytes(base_mac, first.mac)) {
    return fail("--base-mac: expected 00:1A:2B:3C:4D:5E or 12 hex digits");
  }
  if (!ParseSixBytes(unit_id, first.unit_id)) return fail("--unit-id: expected 12 hex digits");
  if (!ParseIp(ip, first.config.device_ip)) return fail("--ip: expected A.B.C.D");
  SetConfigAlias(first.config, ToDeviceBytes(alias));
  if (!password_file.empty()) {
    std::string error;
    if (!ReadInputFile(password_file, kPasswordFileLimit, &password, &error)) {
      return fail("cannot read password file " + password_file + ": " + error);
    }
    password.resize(std::min(password.find('\n'), password.size()));
    if (!password.empty() && password.back() == '\r') password.pop_back();
  }
  const std::string password_error = PasswordBytes(password, first.password);
  if (!password_error.empty()) return fail(password_error);
  first.uri = ToDeviceBytes(uri).substr(0, URI_MAX_BYTES);

  if (!fleet.empty()) {
    const std::string error = LoadFleetFile(fleet, first, config.bridges);
    if (!error.empty()) return fail(error);
  } else {
    config.bridges = MakeFleet(first, devices);
  }
  if (http_port > 0 && static_cast<std::size_t>(http_port) + config.bridges.size() - 1 > 65535) {
    return fail("--http-port too high for " + std::to_string(config.bridges.size()) + " bridges");
  }
  return std::nullopt;
}

}  // namespace linkprobe::sim
