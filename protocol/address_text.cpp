// Parsing and printing of MAC and IPv4 address texts.
#include "protocol/address_text.h"

#include <cstdio>

namespace linkprobe {
namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<MacAddress> ParseMac(std::string_view text) {
  // Either 6 pairs alone or 6 pairs with one separator between each two.
  const bool separated = text.size() == 17;
  if (!separated && text.size() != 12) return std::nullopt;
  const std::size_t stride = separated ? 3 : 2;
  MacAddress mac{};
  for (std::size_t i = 0; i < mac.size(); ++i) {
    const std::size_t at = i * stride;
    if (separated && i > 0 && text[at - 1] != ':' && text[at - 1] != '-') return std::nullopt;
    const int high = HexDigit(text[at]);
    const int low = HexDigit(text[at + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    mac[i] = static_cast<uint8_t>(high * 16 + low);
  }
  return mac;
}

std::string FormatMac(const MacAddress& mac) {
  char text[18];
  std::snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", mac[0], mac[1], mac[2], mac[3],
                mac[4], mac[5]);
  return text;
}

std::optional<Ipv4Address> ParseIpv4(std::string_view text) {
  Ipv4Address address{};
  std::size_t pos = 0;
  for (std::size_t field = 0; field < address.size(); ++field) {
    if (field > 0) {
      if (pos >= text.size() || text[pos] != '.') return std::nullopt;
      ++pos;
    }
    const std::size_t start = pos;
    unsigned value = 0;
    while (pos < text.size() && pos - start < 3 && text[pos] >= '0' && text[pos] <= '9') {
      value = value * 10 + static_cast<unsigned>(text[pos] - '0');
      ++pos;
    }
    const std::size_t digits = pos - start;
    if (digits == 0 || value > 255 || (digits > 1 && text[start] == '0')) return std::nullopt;
    address[field] = static_cast<uint8_t>(value);
  }
  if (pos != text.size()) return std::nullopt;
  return address;
}

std::string FormatIp(const uint8_t* four_bytes) {
  char text[16];
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", four_bytes[0], four_bytes[1], four_bytes[2],
                four_bytes[3]);
  return text;
}

}  // namespace linkprobe
