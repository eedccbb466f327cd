// The dialog's start: its core opened in the order the device list needs, and what the
// operator is told when the socket did not open as asked.
#pragma once

#include <string>

#include "dialog/dialog_texts.h"
#include "net/net_core.h"

namespace linkprobe::dialog {

// Empties the device table (and with it, through the table's observer, the list) and then
// opens the socket and starts the receiver thread. An answer that arrives from then on, also
// while a start-up message box is open, gets its row in the table and in the list alike, so a
// list index always names the table row of the same device.
net::OpenStatus OpenCore(net::NetCore& core);

// The message for an open that did not go as asked, in the language of `lookup`; empty when
// the socket is open. A socket that cannot be created at all is said to be so, not blamed on
// the port.
std::string OpenFailureText(net::OpenStatus status, const net::EndpointConfig& config,
                            TextLookup lookup);

}  // namespace linkprobe::dialog
