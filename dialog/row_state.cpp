// The device list's row state and its tooltip.
#include "dialog/row_state.h"

#include "protocol/address_text.h"

namespace linkprobe::dialog {

// Gathers what is known of a listed device into one state and turns that state into tooltip lines.
// RowStateOf joins table and presence by the row's MAC, not by its index; RowTooltip then works
// only on the state and the texts handed to it. WithArguments fills the markers in translated
// texts, here and for other parts of the dialog.
RowState RowStateOf(const net::DeviceTable& table, const net::Presence& presence, int row) {
  RowState state;
  const net::DeviceEntry& entry = table.row(row);
  state.sharing_ip = presence.SharingIp(entry.device_mac);
  // A device without a presence record keeps the defaults, no missed rounds and no last_seen, and
  // so does not count as silent.
  if (const net::PresenceRecord* record = presence.Find(entry.device_mac)) {
    state.rounds_missed = record->rounds_missed;
    if (!record->online()) state.last_seen = record->last_seen;
  }
  return state;
}

std::string WithArguments(const std::string& text, const std::vector<std::string>& arguments) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 1 < text.size() && text[i + 1] >= '1' && text[i + 1] <= '9') {
      const auto n = static_cast<std::size_t>(text[i + 1] - '1');
      // With one argument, "%1" is replaced and its digit skipped, while "%2" gives n = 1 and is
      // copied as it stands.
      if (n < arguments.size()) {
        out += arguments[n];
        ++i;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

std::string RowTooltip(const RowState& state, const std::string& ip_text,
                       const std::string& last_seen_text, TextLookup lookup) {
  std::vector<std::string> lines;
  if (state.shared_ip()) {
    std::string macs;
    for (const MacAddress& mac : state.sharing_ip) {
      macs += (macs.empty() ? "" : ", ") + FormatMac(mac);
    }
    lines.push_back(WithArguments(lookup(kTextSharedIp), {ip_text, macs}));
  }
  if (state.silent()) {
    lines.push_back(WithArguments(lookup(kTextNotHeard), {std::to_string(state.rounds_missed)}));
    lines.push_back(WithArguments(lookup(kTextLastSeen), {last_seen_text}));
  }
  std::string tooltip;
  for (const std::string& line : lines) tooltip += (tooltip.empty() ? "" : "\n") + line;
  return tooltip;
}

}  // namespace linkprobe::dialog
