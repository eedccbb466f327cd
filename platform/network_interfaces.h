// The host's IPv4 network interfaces, listed by the system's own call (getifaddrs on POSIX
// systems, GetAdaptersAddresses on Windows): one entry per interface name, with the first IPv4
// address it has, in the order the system lists them.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace linkprobe::platform {

struct NetworkInterface {
  // The name a user gives on the command line: the kernel's name on POSIX systems ("eth0"),
  // the friendly name on Windows ("Ethernet", "以太网"), as UTF-8.
  std::string name;
  std::array<uint8_t, 4> address{};  // the first IPv4 address, in written order
  // Its broadcast address when the interface can carry a broadcast.
  std::optional<std::array<uint8_t, 4>> broadcast;
  bool up = false;
  bool loopback = false;
  uint32_t index = 0;  // the system's interface index; 0 when it has none
};

// Empty when the system cannot list its interfaces.
std::vector<NetworkInterface> ListNetworkInterfaces();

// True when `name` names an interface of this host now, the way a socket is bound to one:
// the kernel's name on POSIX systems; the friendly name or the interface number on Windows.
[[nodiscard]] bool NetworkInterfaceExists(const std::string& name);

}  // namespace linkprobe::platform
