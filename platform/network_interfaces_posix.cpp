// The host's IPv4 interfaces on POSIX systems, from getifaddrs.
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <cstring>

#include "platform/network_interfaces.h"

namespace linkprobe::platform {
namespace {

std::optional<std::array<uint8_t, 4>> Ipv4Of(const sockaddr* sa) {
  if (sa == nullptr || sa->sa_family != AF_INET) return std::nullopt;
  std::array<uint8_t, 4> address{};
  // Network order is written order.
  std::memcpy(address.data(), &reinterpret_cast<const sockaddr_in*>(sa)->sin_addr, 4);
  return address;
}

}  // namespace

std::vector<NetworkInterface> ListNetworkInterfaces() {
  std::vector<NetworkInterface> out;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return out;
  for (const ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
    const auto address = Ipv4Of(a->ifa_addr);
    if (!address || a->ifa_name == nullptr) continue;
    bool seen = false;
    for (const auto& i : out) seen = seen || i.name == a->ifa_name;
    if (seen) continue;  // the first IPv4 address names the interface's segment
    NetworkInterface info;
    info.name = a->ifa_name;
    info.address = *address;
    info.up = (a->ifa_flags & IFF_UP) != 0;
    info.loopback = (a->ifa_flags & IFF_LOOPBACK) != 0;
    if ((a->ifa_flags & IFF_BROADCAST) != 0) info.broadcast = Ipv4Of(a->ifa_broadaddr);
    info.index = if_nametoindex(a->ifa_name);
    out.push_back(std::move(info));
  }
  freeifaddrs(list);
  return out;
}

bool NetworkInterfaceExists(const std::string& name) {
  // A name with a NUL inside would be cut short by the C call and name another interface.
  if (name.empty() || name.find('\0') != std::string::npos) return false;
  return if_nametoindex(name.c_str()) != 0;
}

}  // namespace linkprobe::platform
