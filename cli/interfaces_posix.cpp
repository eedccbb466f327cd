// The host's IPv4 interfaces on POSIX systems, from getifaddrs.
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <cstring>

#include "cli/interfaces.h"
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

}  // namespace linkprobe::cli
