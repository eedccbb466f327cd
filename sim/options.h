// Command line of linkprobe-sim: every option, its help text, and the fleet file.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>

#include "sim/simulator.h"

namespace linkprobe::sim {

// The most bridges one simulator plays (--devices, --fleet).
inline constexpr std::size_t kMaxBridges = 65536;

// Fills `config` from the command line. Returns an exit code when the program should stop
// at once (--help: 0, a bad option: non-zero, after printing to `out` or `err`), otherwise
// nothing.
std::optional<int> ParseCommandLine(int argc, const char* const* argv, SimulatorConfig& config,
                                    std::ostream& out, std::ostream& err);

// Reads a fleet description: a JSON array of objects with optional members "mac", "unit_id"
// (12 hex digits), "alias", "ip", "password", "uri". Members left out take the values that
// the command line gives the bridge at that position. Returns an error text, empty on success.
std::string LoadFleetFile(const std::string& path, const BridgeSetup& first,
                          std::vector<BridgeSetup>& bridges);

}  // namespace linkprobe::sim
