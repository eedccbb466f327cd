// The checks a batch of settings passes before anything is written: every record against
// the file and against every device discovered on the segment. Pure functions over plain
// values, so that they can be tested without a network.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/device_record.h"
#include "net/address_checks.h"
#include "protocol/packet.h"

namespace linkprobe::cli {

// One record of the settings file and what its device holds now (nothing when the device
// was not read: then only the fields the record gives are known).
struct PlanEntry {
  SettingsRecord record;
  std::optional<DeviceConfig> current;
};

// A device that answered the discovery, with the address it announced.
using SegmentDevice = net::ListedDevice;

struct PlanProblem {
  std::size_t entry = 0;  // index into the entries
  std::string text;
};

// Every problem of the plan, in entry order: a field that cannot be set (an alias over the
// device's bytes, a malformed value), the same MAC twice in the file, a mask that is 0.0.0.0
// or not contiguous, an IP that is 0.0.0.0, 255.255.255.255, multicast, loopback or the
// network or broadcast address of its subnet, a gateway that is the device's own IP, outside
// the subnet or its broadcast address (0.0.0.0, no gateway, is allowed), a target IP that is
// 255.255.255.255, multicast or loopback (0.0.0.0, none, is allowed), and an IP that another
// device of the file will have or that a discovered device outside the file has. A device of
// the file that was not read keeps, unless the file gives it one, the IP it announced. The
// same checks serve `apply` (a batch) and `write` (one entry).
std::vector<PlanProblem> CheckPlan(const std::vector<PlanEntry>& entries,
                                   const std::vector<SegmentDevice>& segment);

// The record the device will hold: what it holds now with the entry's fields. False with the
// reason when a field cannot be set or the device was not read.
[[nodiscard]] bool PlannedConfig(const PlanEntry& entry, DeviceConfig* planned, std::string* error);

// An address range "FIRST-LAST" of dotted quads, both included, FIRST not above LAST.
struct IpRange {
  uint32_t first = 0;
  uint32_t last = 0;
  uint64_t size() const { return uint64_t{last} - first + 1; }
};
std::optional<IpRange> ParseIpRange(std::string_view text);

using net::IpFromHost;
using net::IpToHost;

}  // namespace linkprobe::cli
