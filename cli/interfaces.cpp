// Interface enumeration with getifaddrs and the choice of endpoints per interface.
#include "cli/interfaces.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <cstring>

#include "protocol/address_text.h"

namespace linkprobe::cli {
namespace {

std::string AddressText(const sockaddr* sa) {
  if (sa == nullptr || sa->sa_family != AF_INET) return {};
  const auto* in = reinterpret_cast<const sockaddr_in*>(sa);
  Ipv4Address address;
  std::memcpy(address.data(), &in->sin_addr, address.size());  // network order is written order
  return FormatIp(address);
}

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
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return out;
  for (const ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
    if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_INET) continue;
    bool seen = false;
    for (const auto& i : out) seen = seen || i.name == a->ifa_name;
    if (seen) continue;  // the first IPv4 address names the interface's segment
    InterfaceInfo info;
    info.name = a->ifa_name;
    info.address = AddressText(a->ifa_addr);
    info.up = (a->ifa_flags & IFF_UP) != 0;
    info.loopback = (a->ifa_flags & IFF_LOOPBACK) != 0;
    info.can_broadcast = (a->ifa_flags & IFF_BROADCAST) != 0;
    if (info.can_broadcast) info.broadcast = AddressText(a->ifa_broadaddr);
    out.push_back(std::move(info));
  }
  freeifaddrs(list);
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

}  // namespace linkprobe::cli
