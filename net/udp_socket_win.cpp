// Binding the tool's socket to a device on Windows: IP_UNICAST_IF with the index of the
// interface named by its friendly name (or by the index itself).
// The shared header first: the Windows headers define `interface` as a macro.
#include "net/udp_socket.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstdlib>

#include "platform/network_interfaces.h"

namespace linkprobe::net {
namespace {

// The index of the interface with that friendly name, or the number itself; 0 when none.
ULONG InterfaceIndex(const std::string& name) {
  char* end = nullptr;
  const unsigned long number = std::strtoul(name.c_str(), &end, 10);
  if (!name.empty() && end != nullptr && *end == '\0') return number;
  for (const auto& i : platform::ListNetworkInterfaces()) {
    if (i.name == name) return i.index;
  }
  return 0;
}

}  // namespace

int BindToInterface(int32_t socket, const std::string& name) {
  const ULONG index = InterfaceIndex(name);
  if (index == 0) return -1;
  // IP_UNICAST_IF takes the index in network order for IPv4; it steers broadcasts as well.
  const DWORD value = htonl(index);
  return ::setsockopt(static_cast<SOCKET>(static_cast<uint32_t>(socket)), IPPROTO_IP, IP_UNICAST_IF,
                      reinterpret_cast<const char*>(&value), sizeof value) == 0
             ? 0
             : -1;
}

}  // namespace linkprobe::net
