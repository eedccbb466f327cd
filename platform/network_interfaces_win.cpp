// The host's IPv4 interfaces on Windows, from GetAdaptersAddresses. An interface is named by
// its friendly name, as the system's network settings show it; its broadcast address follows
// from its address and prefix length.
#include "platform/network_interfaces.h"
#include "platform/windows_text.h"

#include <winsock2.h>
#include <ws2tcpip.h>
// After winsock2.h:
#include <iphlpapi.h>

#include <cstring>

namespace linkprobe::platform {
namespace {

std::array<uint8_t, 4> Bytes(uint32_t host_order) {
  return {static_cast<uint8_t>(host_order >> 24), static_cast<uint8_t>(host_order >> 16),
          static_cast<uint8_t>(host_order >> 8), static_cast<uint8_t>(host_order)};
}

}  // namespace

std::vector<NetworkInterface> ListNetworkInterfaces() {
  std::vector<NetworkInterface> out;
  ULONG size = 16 * 1024;
  std::vector<unsigned char> buffer;
  ULONG result = ERROR_BUFFER_OVERFLOW;
  // The list may grow between the call that sizes it and the one that fills it.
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
    NetworkInterface info;
    info.name = Utf8(a->FriendlyName);
    if (info.name.empty()) continue;
    bool seen = false;
    for (const auto& i : out) seen = seen || i.name == info.name;
    if (seen) continue;
    const uint32_t address =
        ntohl(reinterpret_cast<const sockaddr_in*>(unicast->Address.lpSockaddr)->sin_addr.s_addr);
    info.address = Bytes(address);
    info.up = a->OperStatus == IfOperStatusUp;
    info.loopback = a->IfType == IF_TYPE_SOFTWARE_LOOPBACK;
    const unsigned prefix = unicast->OnLinkPrefixLength;
    if (!info.loopback && a->IfType != IF_TYPE_PPP && prefix < 31) {
      const uint32_t host_bits = prefix == 0 ? 0xFFFFFFFFu : (0xFFFFFFFFu >> prefix);
      info.broadcast = Bytes(address | host_bits);
    }
    info.index = a->IfIndex;
    out.push_back(std::move(info));
  }
  return out;
}

bool NetworkInterfaceExists(const std::string& name) {
  if (name.empty() || name.find('\0') != std::string::npos) return false;
  // All digits: an interface number, as the socket's binding takes one.
  uint64_t number = 0;
  bool digits = name.size() <= 10;
  for (char ch : name) {
    digits = digits && ch >= '0' && ch <= '9';
    if (digits) number = number * 10 + static_cast<uint64_t>(ch - '0');
  }
  for (const NetworkInterface& i : ListNetworkInterfaces()) {
    if (i.name == name || (digits && number != 0 && i.index == number)) return true;
  }
  return false;
}

}  // namespace linkprobe::platform
