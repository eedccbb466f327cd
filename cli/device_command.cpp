// The shared open step of the device commands: password, session, device resolution.
#include "cli/device_command.h"
#include "protocol/address_text.h"

#include "cli/device_record.h"
#include "cli/interfaces.h"
#include "cli/password.h"
#include "net/device_table.h"
#include "protocol/codepage.h"
#include "protocol/requests.h"

namespace linkprobe::cli {
namespace {

// After the first device that matches a selector answers, how long to listen for others
// that match as well: another device with the alias or address, or a second host answering
// for the MAC.
constexpr auto kAmbiguityGrace = std::chrono::milliseconds(300);
// How long discovery of the whole segment goes on after the last new device answered.
constexpr auto kSegmentQuiet = std::chrono::milliseconds(300);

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

}  // namespace

Selector ParseSelector(const std::string& text) {
  Selector s;
  s.text = text;
  s.mac = ParseMac(text);
  s.ip = !s.mac && ParseIpv4(text).has_value();
  return s;
}

Selector MacSelector(const MacAddress& mac) {
  Selector s;
  s.text = FormatMac(mac);
  s.mac = mac;
  return s;
}

Clock::duration DeviceCommand::timeout() const {
  return std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double>(options_.timeout_seconds));
}

int DeviceCommand::ReadPassword() {
  std::string password, source, error;
  if (!options_.credentials_file.empty()) {
    Credentials credentials;
    if (!LoadCredentials(options_.credentials_file, &credentials, &error)) {
      return out_.Fail(kExitUsage, error);
    }
    credentials_ = std::move(credentials);
    // A password file given as the fallback is read now, so that a bad one is refused before
    // anything is sent; a prompt waits until a device needs it.
    if (credentials_->has_default() || options_.password_file.empty()) return kExitOk;
  }
  if (!GetDevicePassword(options_.password_file, &password, &source, &error)) {
    return out_.Fail(kExitUsage, error);
  }
  fallback_ = ToDeviceBytes(password);
  key_.Update(*fallback_);
  return kExitOk;
}

int DeviceCommand::UseKeyFor(const MacAddress& mac) {
  if (!credentials_) return kExitOk;
  PasswordKey key{};
  if (const int code = KeyFor(mac, &key); code != kExitOk) return code;
  if (const std::string* password = credentials_->For(mac)) {
    key_.Update(ToDeviceBytes(*password));
  } else {
    key_.Update(*fallback_);
  }
  return kExitOk;
}

int DeviceCommand::KeyFor(const MacAddress& mac, PasswordKey* key) {
  if (!credentials_) {
    *key = key_.ReadKey();
    return kExitOk;
  }
  if (const std::string* password = credentials_->For(mac)) {
    *key = PasswordKeyFromText(ToDeviceBytes(*password));
    return kExitOk;
  }
  if (!fallback_) {
    std::string password, source, error;
    if (!GetDevicePassword(options_.password_file, &password, &source, &error)) {
      return out_.Fail(kExitUsage, error);
    }
    fallback_ = ToDeviceBytes(password);
  }
  *key = PasswordKeyFromText(*fallback_);
  return kExitOk;
}

int DeviceCommand::MakeSession() {
  std::vector<EndpointChoice> endpoints;
  std::string error;
  if (!ChooseEndpoints(options_.addressing, ListInterfaces(), &endpoints, &error)) {
    return out_.Fail(kExitUsage, error);
  }
  session_ = std::make_unique<Session>(std::move(endpoints), key_);
  session_->SetDeviceCapacity(options_.max_devices);
  return kExitOk;
}

int DeviceCommand::OpenSession() {
  std::string error;
  if (!session_->Open(&error)) return out_.Fail(kExitUsage, error);
  return kExitOk;
}

int DeviceCommand::Open() {
  int code = ReadPassword();
  if (code == kExitOk) code = MakeSession();
  if (code == kExitOk) code = OpenSession();
  return code;
}

int DeviceCommand::OpenOne(const std::string& device, FoundDevice* found) {
  const int code = Open();
  if (code != kExitOk) return code;
  return ResolveOne(device, found);
}

int DeviceCommand::Resolve(const std::vector<Selector>& selectors,
                           std::vector<std::optional<FoundDevice>>* found, bool whole_segment) {
  std::vector<std::optional<Clock::time_point>> first_match(selectors.size());
  std::size_t heard = 0;
  Clock::time_point last_new = Clock::now();
  auto done = [&] {
    const auto devices = session_->Devices();
    const auto now = Clock::now();
    if (devices.size() != heard) {
      heard = devices.size();
      last_new = now;
    }
    bool all = !whole_segment || now - last_new >= kSegmentQuiet;
    for (std::size_t i = 0; i < selectors.size(); ++i) {
      const bool matched = !MatchesOf(selectors[i], devices).empty();
      if (matched && !first_match[i]) first_match[i] = now;
      if (!matched) {
        all = false;
      } else if (now - *first_match[i] < kAmbiguityGrace) {
        all = false;
      }
    }
    return all;
  };
  session_->Discover(Clock::now() + timeout(), done);
  if (table_full()) out_.Note(TableFullText(options_.max_devices));

  const auto devices = session_->Devices();
  found->assign(selectors.size(), std::nullopt);
  for (std::size_t i = 0; i < selectors.size(); ++i) {
    const auto matches = MatchesOf(selectors[i], devices);
    if (matches.size() > 1) {
      std::vector<std::string> list;
      for (const auto& m : matches) list.push_back(Describe(m));
      json extra;
      extra["matches"] = json::array();
      for (const auto& m : matches) extra["matches"].push_back(DeviceJson(m));
      return out_.Fail(kExitUsage,
                       {"\"" + selectors[i].text + "\" matches " + std::to_string(matches.size()) +
                            " devices; name one by its MAC:",
                        std::move(list)},
                       extra);
    }
    if (!matches.empty()) (*found)[i] = matches.front();
  }
  // A MAC that two addresses answer for names no one device: refuse to guess which one a
  // request (broadcast, so both act on it) would reach or which one's answer would count.
  for (const auto& f : *found) {
    if (!f || !f->entry.conflict()) continue;
    return out_.Fail(kExitFailed, ConflictText(*f),
                     json{{"result", "mac conflict"},
                          {"device", DeviceJson(*f)},
                          {"sources", SourcesJson(f->entry)}});
  }
  return kExitOk;
}

int DeviceCommand::ResolveOne(const std::string& text, FoundDevice* device, bool whole_segment) {
  std::vector<std::optional<FoundDevice>> found;
  const int code = Resolve({ParseSelector(text)}, &found, whole_segment);
  if (code != kExitOk) return code;
  if (!found[0]) {
    json extra = json::object();
    if (table_full()) extra["table_full"] = true;
    return out_.Fail(kExitNoAnswer,
                     "no device \"" + text + "\" answered the discovery within " +
                         Seconds(options_) +
                         MissingFromFullTable(table_full(), options_.max_devices),
                     extra);
  }
  *device = *found[0];
  return UseKeyFor(device->entry.device_mac);
}

RequestResult DeviceCommand::ReadConfig(const FoundDevice& d) {
  const RequestBytes request = ReadConfigRequest();
  return session_->Request(d, request.data(), true, timeout(), kResendEvery);
}

}  // namespace linkprobe::cli
