// Settings from the configuration file and the command line.
#include "agent/settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>

#include "protocol/address_text.h"

namespace linkprobe::agent {
namespace {

// Turns text settings into a Settings value, with Assign as the one place where a key is
// recognised and its value checked. ReadConfigFile loads the bytes and hands them to ParseConfig,
// which tries each line on a scratch Settings but returns only the key/value pairs. Resolve later
// replays those pairs and then the command line's over fresh defaults, so later assignments of a
// key win. Failures travel back as false plus a message, to which ParseConfig adds the line number
// and ReadConfigFile the path.
bool Number(std::string_view text, long min, long max, long* out) {
  long v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size() || v < min || v > max) return false;
  *out = v;
  return true;
}

// Returns a view into the caller's buffer, so that text must outlive the result. A carriage return
// is stripped only at the end, which lets files with CRLF line ends parse.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) {
    s.remove_suffix(1);
  }
  return s;
}

}  // namespace

// Each key checks its value before storing it, so a refused value leaves the settings as they
// were. Rules that span two keys are left to Resolve.
bool Assign(Settings* s, const std::string& key, const std::string& value, std::string* error) {
  long n = 0;
  auto port = [&](uint16_t* out) {
    if (!Number(value, 0, 65535, &n)) {
      *error = key + ": expected a port 0..65535";
      return false;
    }
    *out = static_cast<uint16_t>(n);
    return true;
  };
  // The narrowing to int loses nothing because the largest max passed below is 1 << 20.
  auto whole = [&](int* out, long min, long max, const char* what) {
    if (!Number(value, min, max, &n)) {
      *error = key + ": expected " + what + " " + std::to_string(min) + ".." + std::to_string(max);
      return false;
    }
    *out = static_cast<int>(n);
    return true;
  };
  if (key == "listen") {
    const std::size_t colon = value.rfind(':');
    if (colon == std::string::npos || !ParseIpv4(value.substr(0, colon)) ||
        !Number(std::string_view(value).substr(colon + 1), 0, 65535, &n)) {
      *error = "listen: expected IPv4ADDRESS:PORT";
      return false;
    }
    s->listen_address = value.substr(0, colon);
    s->listen_port = static_cast<uint16_t>(n);
    return true;
  }
  if (key == "interval") return whole(&s->interval_seconds, 1, 3600, "whole seconds");
  if (key == "credentials") {
    s->credentials_file = value;
    return true;
  }
  if (key == "read-interval") return whole(&s->read_interval_seconds, 1, 604800, "whole seconds");
  if (key == "max-devices") return whole(&s->max_devices, 1, 1 << 20, "a whole number");
  if (key == "rate") return whole(&s->rate, 1, 100000, "datagrams a second");
  if (key == "interface") {
    s->addressing.interface = value;
    return true;
  }
  if (key == "all-interfaces") {
    if (value != "true" && value != "false") {
      *error = "all-interfaces: expected true or false";
      return false;
    }
    s->addressing.all_interfaces = value == "true";
    return true;
  }
  if (key == "broadcast") {
    if (!ParseIpv4(value)) {
      *error = "broadcast: expected an IPv4 address";
      return false;
    }
    s->addressing.broadcast = value;
    return true;
  }
  if (key == "device-port") return port(&s->addressing.device_port);
  if (key == "local-port") return port(&s->addressing.local_port);
  *error = "unknown setting \"" + key + "\"";
  return false;
}

bool ParseConfig(std::string_view text, Assignments* out, std::string* error) {
  out->clear();
  int number = 0;
  // Exists only to validate values; it is dropped on return.
  Settings check;
  while (!text.empty()) {
    ++number;
    const std::size_t end = text.find('\n');
    std::string_view line = Trim(text.substr(0, end));
    // A last line without a newline leaves an empty view, which ends the loop.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.empty() || line.front() == '#') continue;
    // The first "=" splits the line, so a value may itself contain "=".
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) {
      *error = "line " + std::to_string(number) + ": expected key = value";
      return false;
    }
    std::string key(Trim(line.substr(0, eq))), value(Trim(line.substr(eq + 1)));
    std::string why;
    if (!Assign(&check, key, value, &why)) {
      *error = "line " + std::to_string(number) + ": " + why;
      return false;
    }
    // Repeated keys are all kept in file order. After a failure, the pairs of earlier lines remain
    // in the output.
    out->emplace_back(std::move(key), std::move(value));
  }
  return true;
}

bool ReadConfigFile(const std::string& path, Assignments* out, std::string* error) {
  // O_NONBLOCK keeps the open from waiting on a FIFO without a writer; the regular-file check then
  // refuses it.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    *error = path + ": " + std::strerror(errno);
    return false;
  }
  struct stat st {};
  std::string text;
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  if (!ok) *error = path + ": not a regular file";
  char buffer[4096];
  while (ok) {
    // The limit is applied to bytes actually read, so a file growing meanwhile is still caught;
    // exactly 65536 bytes pass.
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      *error = path + ": " + std::strerror(errno);
      ok = false;
    } else if (text.size() + static_cast<std::size_t>(n) > kConfigFileLimit) {
      *error = path + ": larger than " + std::to_string(kConfigFileLimit) + " bytes";
      ok = false;
    } else {
      text.append(buffer, static_cast<std::size_t>(n));
    }
  }
  close(fd);
  if (ok && !ParseConfig(text, out, error)) {
    *error = path + ": " + *error;
    ok = false;
  }
  return ok;
}

bool Resolve(const Assignments& file, const Assignments& command_line, Settings* out,
             std::string* error) {
  // Built locally, so the caller's settings stay untouched on failure.
  Settings s;
  for (const Assignments* list : {&file, &command_line}) {
    for (const auto& [key, value] : *list) {
      if (!Assign(&s, key, value, error)) return false;
    }
  }
  // Checked after both lists because the two may come from different sources: an interface in the
  // file is refused with all-interfaces=true on the command line, unless the latter also sets
  // interface to empty.
  if (s.addressing.all_interfaces && !s.addressing.interface.empty()) {
    *error = "interface and all-interfaces exclude each other";
    return false;
  }
  *out = s;
  return true;
}

}  // namespace linkprobe::agent
