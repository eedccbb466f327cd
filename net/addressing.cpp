// The host's interfaces as the front ends see them (the system's listing is the
// platform's), and the choice of endpoints per interface.
#include "net/addressing.h"

#include "platform/network_interfaces.h"
#include "protocol/address_text.h"

namespace linkprobe::net {
namespace {

std::string Names(const std::vector<InterfaceInfo>& interfaces) {
  std::string out;
  for (const auto& i : interfaces) {
    if (!out.empty()) out += ", ";
    out += i.name;
  }
  return out.empty() ? "none" : out;
}

}  // namespace

std::vector<InterfaceInfo> ListInterfaces() {
  std::vector<InterfaceInfo> out;
  for (const auto& system : platform::ListNetworkInterfaces()) {
    InterfaceInfo info;
    info.name = system.name;
    info.address = FormatIp(system.address);
    info.up = system.up;
    info.loopback = system.loopback;
    info.can_broadcast = system.broadcast.has_value();
    if (info.can_broadcast) info.broadcast = FormatIp(*system.broadcast);
    out.push_back(std::move(info));
  }
  return out;
}

bool ChooseEndpoints(const Addressing& addressing, const std::vector<InterfaceInfo>& interfaces,
                     std::vector<EndpointChoice>* out, std::string* error) {
  out->clear();
  if (!addressing.broadcast.empty() && !ParseIpv4(addressing.broadcast)) {
    *error = "--broadcast: \"" + addressing.broadcast + "\" is no IPv4 address";
    return false;
  }
  auto make = [&](const std::string& label, const std::string& destination) {
    EndpointChoice c;
    c.label = label;
    c.config.local_port = addressing.local_port;
    c.config.device_port = addressing.device_port;
    c.config.interface = label;
    if (!destination.empty()) c.config.destination = destination;
    return c;
  };
  if (addressing.all_interfaces) {
    if (!addressing.interface.empty()) {
      *error = "--interface and --all-interfaces exclude each other";
      return false;
    }
    for (const auto& i : interfaces) {
      if (!i.up || i.loopback || !i.can_broadcast || i.broadcast.empty()) continue;
      out->push_back(
          make(i.name, addressing.broadcast.empty() ? i.broadcast : addressing.broadcast));
    }
    if (out->empty()) {
      *error = "--all-interfaces: no interface is up with an IPv4 broadcast address";
      return false;
    }
    return true;
  }
  if (!addressing.interface.empty()) {
    for (const auto& i : interfaces) {
      if (i.name != addressing.interface) continue;
      std::string destination = addressing.broadcast;
      if (destination.empty()) {
        if (i.broadcast.empty()) {
          *error = "--interface " + i.name + " has no IPv4 broadcast address; give --broadcast";
          return false;
        }
        destination = i.broadcast;
      }
      out->push_back(make(i.name, destination));
      return true;
    }
    *error = "--interface: no IPv4 interface \"" + addressing.interface +
             "\" (IPv4 interfaces: " + Names(interfaces) + ")";
    return false;
  }
  out->push_back(make("", addressing.broadcast));
  return true;
}

}  // namespace linkprobe::net
