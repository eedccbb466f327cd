// Devices that share an IP address or an alias, as discover shows them: the MAC lists for
// JSON and CSV, a short word for a table cell, and one note per shared value.
#pragma once

#include <string>
#include <vector>

#include "cli/report.h"
#include "net/presence.h"

namespace linkprobe::cli {

// MACs as text, in the order given.
json MacListJson(const std::vector<MacAddress>& macs);
// MACs separated by spaces (a CSV cell).
std::string MacListText(const std::vector<MacAddress>& macs);
// "IP", "alias", "IP, alias" or "" for the device `mac`.
std::string SharedWhat(const net::Presence& presence, const MacAddress& mac);
// One message per IP address and per alias that several online devices share:
// "2 devices share IP 10.0.0.5: 02:..:01, 02:..:02".
std::vector<std::string> SharingNotes(const net::Presence& presence);

}  // namespace linkprobe::cli
