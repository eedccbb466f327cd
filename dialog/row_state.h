// What the device list shows of a row beyond its three texts: another listed device answering
// with the same IP address (the row is tinted), a device that stopped answering (the row is
// greyed and says since when), and the tooltip that names both. Both views show the same.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "dialog/dialog_texts.h"
#include "net/device_table.h"
#include "net/presence.h"

namespace linkprobe::dialog {

struct RowState {
  std::vector<MacAddress> sharing_ip;  // the other listed devices with this row's IP address
  int rounds_missed = 0;               // discovery rounds in a row without an answer
  // When the device last answered; set only for a device that stopped answering.
  std::optional<net::Presence::Clock::time_point> last_seen;

  bool shared_ip() const { return !sharing_ip.empty(); }
  bool silent() const { return last_seen.has_value(); }
};

// The state of table row `row` (0 <= row < table.device_count()).
RowState RowStateOf(const net::DeviceTable& table, const net::Presence& presence, int row);

// The row's tooltip, one line per trouble, in the language of `lookup`; `last_seen_text` is
// the time of the last answer as the view writes times. Empty when nothing is wrong.
std::string RowTooltip(const RowState& state, const std::string& ip_text,
                       const std::string& last_seen_text, TextLookup lookup);

// `text` with each "%1".."%9" replaced by the argument of that number, in one pass (an
// argument that holds "%2" stays as it is). A marker without an argument stays too.
std::string WithArguments(const std::string& text, const std::vector<std::string>& arguments);

}  // namespace linkprobe::dialog
