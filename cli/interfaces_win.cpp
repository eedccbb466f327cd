// The host's IPv4 interfaces on Windows, from GetAdaptersAddresses. An interface is named by
// its friendly name ("Ethernet", "以太网"), as the system's network settings show it; its
// broadcast address follows from its address and prefix length.
// The shared headers first: the Windows headers define `interface` as a macro.
#include "cli/interfaces.h"
#include "platform/windows_text.h"
#include "protocol/address_text.h"

#include <winsock2.h>
#include <ws2tcpip.h>
// After winsock2.h:
#include <iphlpapi.h>

#include <cstring>

namespace linkprobe::cli {
namespace {

using platform::Utf8;

// The address as a host-order word, and back as text.
uint32_t Word(const sockaddr_in* in) {
  return ntohl(in->sin_addr.s_addr);
}
std::string Text(uint32_t word) {
  const uint32_t network = htonl(word);
  Ipv4Address address;
  std::memcpy(address.data(), &network, address.size());
  return FormatIp(address);
}

}  // namespace

std::vector<InterfaceInfo> ListInterfaces() {
  std::vector<InterfaceInfo> out;
  ULONG size = 16 * 1024;
  std::vector<unsigned char> buffer;
  ULONG result = ERROR_BUFFER_OVERFLOW;
  for (int attempt = 0; attempt < 3 && result == ERROR_BUFFER_OVERFLOW; ++attempt) {
    buffer.resize(size);
    result = GetAdaptersAddresses(AF_INET, GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST, nullptr,
                                  reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
  }
  if (result != NO_ERROR) return out;
  for (auto* a = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()); a != nullptr;
       a = a->Next) {
    const IP_ADAPTER_UNICAST_ADDRESS* unicast = a->FirstUnicastAddress;
    while (unicast != nullptr && unicast->Address.lpSockaddr->sa_family != AF_INET) {
      unicast = unicast->Next;
    }
    if (unicast == nullptr) continue;
    InterfaceInfo info;
    info.name = Utf8(a->FriendlyName);
    if (info.name.empty()) continue;
    bool seen = false;
    for (const auto& i : out) seen = seen || i.name == info.name;
    if (seen) continue;
    const uint32_t address =
        Word(reinterpret_cast<const sockaddr_in*>(unicast->Address.lpSockaddr));
    info.address = Text(address);
    info.up = a->OperStatus == IfOperStatusUp;
    info.loopback = a->IfType == IF_TYPE_SOFTWARE_LOOPBACK;
    const unsigned prefix = unicast->OnLinkPrefixLength;
    info.can_broadcast = !info.loopback && a->IfType != IF_TYPE_PPP && prefix < 31;
    if (info.can_broadcast) {
      const uint32_t host_bits = prefix == 0 ? 0xFFFFFFFFu : (0xFFFFFFFFu >> prefix);
      info.broadcast = Text(address | host_bits);
    }
    out.push_back(std::move(info));
  }
  return out;
}

}  // namespace linkprobe::cli
