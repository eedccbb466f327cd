// The host's network interfaces as the front ends address them: which ones can carry a
// broadcast, and the endpoint settings for each chosen interface.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "net/endpoint.h"

namespace linkprobe::net {

struct InterfaceInfo {
  std::string name;
  std::string address;    // first IPv4 address
  std::string broadcast;  // its broadcast address; empty when it has none
  bool up = false;
  bool loopback = false;
  bool can_broadcast = false;
};

// IPv4 interfaces as the platform lists them (on Windows named by their friendly names), one
// entry per interface name, in the order listed.
std::vector<InterfaceInfo> ListInterfaces();

// Global addressing options.
struct Addressing {
  std::string interface;        // --interface
  bool all_interfaces = false;  // --all-interfaces
  std::string broadcast;        // --broadcast; empty: the default for the choice above
  uint16_t device_port = DEVICE_PORT;
  uint16_t local_port = TOOL_PORT;
};

// One endpoint per interface to use, labelled with the interface name ("" for the default
// endpoint on all interfaces). False with a message when the options cannot be met.
struct EndpointChoice {
  std::string label;
  EndpointConfig config;
};
[[nodiscard]] bool ChooseEndpoints(const Addressing& addressing,
                                   const std::vector<InterfaceInfo>& interfaces,
                                   std::vector<EndpointChoice>* out, std::string* error);

}  // namespace linkprobe::net
