// Shared IP addresses and aliases in words.
#include "cli/sharing.h"

#include <algorithm>

#include "protocol/address_text.h"
#include "protocol/codepage.h"

namespace linkprobe::cli {

json MacListJson(const std::vector<MacAddress>& macs) {
  json list = json::array();
  for (const MacAddress& m : macs) list.push_back(FormatMac(m));
  return list;
}

std::string MacListText(const std::vector<MacAddress>& macs) {
  std::string text;
  for (const MacAddress& m : macs) text += (text.empty() ? "" : " ") + FormatMac(m);
  return text;
}

std::string SharedWhat(const net::Presence& presence, const MacAddress& mac) {
  const bool ip = !presence.SharingIp(mac).empty();
  const bool alias = !presence.SharingAlias(mac).empty();
  if (ip && alias) return "IP, alias";
  if (ip) return "IP";
  if (alias) return "alias";
  return {};
}

std::vector<std::string> SharingNotes(const net::Presence& presence) {
  std::vector<std::string> notes;
  std::vector<MacAddress> told_ip, told_alias;  // devices already named in a note
  auto told = [](const std::vector<MacAddress>& list, const MacAddress& mac) {
    return std::find(list.begin(), list.end(), mac) != list.end();
  };
  auto note = [&](const std::string& what, const MacAddress& mac, std::vector<MacAddress> others,
                  std::vector<MacAddress>& told_list) {
    others.insert(others.begin(), mac);
    std::string text = std::to_string(others.size()) + " devices share " + what + ": ";
    for (std::size_t i = 0; i < others.size(); ++i) text += (i ? ", " : "") + FormatMac(others[i]);
    notes.push_back(std::move(text));
    told_list.insert(told_list.end(), others.begin(), others.end());
  };
  for (const net::PresenceRecord& r : presence.records()) {
    if (!told(told_ip, r.mac)) {
      if (auto others = presence.SharingIp(r.mac); !others.empty()) {
        note("IP " + r.ip_text, r.mac, std::move(others), told_ip);
      }
    }
    if (!told(told_alias, r.mac)) {
      if (auto others = presence.SharingAlias(r.mac); !others.empty()) {
        note("alias \"" + FromDeviceBytes(r.alias_text) + "\"", r.mac, std::move(others),
             told_alias);
      }
    }
  }
  return notes;
}

}  // namespace linkprobe::cli
