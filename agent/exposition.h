// What the agent's HTTP endpoints answer, made from one snapshot of the inventory: the
// metrics in the Prometheus text format, the HTTP service discovery list and the device
// records. None of them carries a password or anything read with one.
#pragma once

#include <string>

#include "agent/inventory.h"

namespace linkprobe::agent {

// The service port of a bridge whose configuration the agent has not read: the devices' own
// default, listed with the label linkprobe_port_assumed="true".
inline constexpr int kAssumedServicePort = 80;

std::string RenderMetrics(const Snapshot& snapshot);
// A JSON array of target groups, one per online device: its IP and service port (the port
// read from its configuration, else the assumed one).
std::string RenderServiceDiscovery(const Snapshot& snapshot);
// {"ok": true, "devices": [...]} with the records discover --json prints, plus each device's
// presence (online, first_seen, last_seen as ISO 8601 UTC).
std::string RenderDevices(const Snapshot& snapshot);

}  // namespace linkprobe::agent
