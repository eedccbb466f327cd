// The configuration write's checks, in the dialog's words.
#include "dialog/write_checks.h"

#include <bit>
#include <cstring>
#include <initializer_list>
#include <string_view>

#include "protocol/address_text.h"

namespace linkprobe::dialog {
namespace {

// `text` with %1, %2, ... replaced by the arguments in one pass, so that an argument that
// holds a '%' is not filled in again.
std::string Fill(const std::string& text, std::initializer_list<std::string_view> args) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 1 < text.size() && text[i + 1] >= '1' && text[i + 1] <= '9') {
      const std::size_t n = static_cast<std::size_t>(text[i + 1] - '1');
      if (n < args.size()) {
        // std::initializer_list has no operator[], hence the step from begin(). The views must
        // stay valid during the call; a temporary string in the argument list does, as it lives
        // until the full expression ends.
        out += *(args.begin() + n);
        ++i;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

// Copies as many bytes as an Ipv4Address holds, so the field must have at least that many. The
// integer form lets Subnet apply a mask with a single AND.
uint32_t HostOf(const uint8_t* field) {
  Ipv4Address ip;
  std::memcpy(ip.data(), field, ip.size());
  return net::IpToHost(ip);
}

std::string Dotted(uint32_t value) {
  return FormatIp(net::IpFromHost(value));
}

std::string Subnet(uint32_t ip, uint32_t mask) {
  return Dotted(ip & mask) + "/" + std::to_string(std::popcount(mask));
}

const char* KindText(net::HostKind kind) {
  switch (kind) {
    case net::HostKind::kUnspecified:
      return kTextUnspecifiedAddress;
    case net::HostKind::kLimitedBroadcast:
      return kTextLimitedBroadcastAddress;
    case net::HostKind::kMulticast:
      return kTextMulticastAddress;
    case net::HostKind::kLoopback:
      return kTextLoopbackAddress;
    // A unicast address has no word of its own and ends at the empty text, like a value that no
    // case names.
    case net::HostKind::kUnicast:
      break;
  }
  return "";
}

}  // namespace

std::vector<net::ListedDevice> ListedDevices(const net::DeviceTable& table) {
  std::vector<net::ListedDevice> listed;
  listed.reserve(static_cast<std::size_t>(table.device_count()));
  for (int row = 0; row < table.device_count(); ++row) {
    const net::DeviceEntry& entry = table.row(row);
    // A row whose IP text does not parse is left out, so an index into the result can differ from
    // the table row; the MAC tells which device it is.
    if (const auto ip = ParseIpv4(entry.ip_text)) listed.push_back({entry.device_mac, *ip});
  }
  return listed;
}

// Builds one message for each issue, in the order CheckAddresses reports them, and puts the listed
// holders of the planned IP last. An empty result lets ConfirmRecordWrite return without asking
// the operator.
std::vector<std::string> WriteProblems(const DeviceConfig& record, const MacAddress& mac,
                                       std::span<const net::ListedDevice> listed,
                                       TextLookup lookup) {
  const uint32_t ip = HostOf(record.device_ip);
  const uint32_t mask = HostOf(record.subnet_mask);
  const net::PlannedAddresses planned{ip, mask, HostOf(record.gateway), HostOf(record.target_ip)};
  std::vector<std::string> problems;
  for (const net::AddressIssue& issue : net::CheckAddresses(planned)) {
    const std::string at = Dotted(issue.address);
    switch (issue.problem) {
      case net::AddressProblem::kTargetNotUnicast:
        problems.push_back(Fill(lookup(kTextTargetNotUnicast), {at, lookup(KindText(issue.kind))}));
        break;
      case net::AddressProblem::kIpNotUnicast:
        problems.push_back(Fill(lookup(kTextIpNotUnicast), {at, lookup(KindText(issue.kind))}));
        break;
      case net::AddressProblem::kMaskEmpty:
        problems.push_back(lookup(kTextMaskEmpty));
        break;
      case net::AddressProblem::kMaskNotContiguous:
        problems.push_back(Fill(lookup(kTextMaskNotContiguous), {at}));
        break;
      case net::AddressProblem::kIpIsNetwork:
        // The subnet comes from the planned IP and mask in the record, not from what the device
        // uses now.
        problems.push_back(Fill(lookup(kTextIpIsNetwork), {at, Subnet(ip, mask)}));
        break;
      case net::AddressProblem::kIpIsBroadcast:
        problems.push_back(Fill(lookup(kTextIpIsBroadcast), {at, Subnet(ip, mask)}));
        break;
      case net::AddressProblem::kGatewayIsIp:
        problems.push_back(Fill(lookup(kTextGatewayIsIp), {at}));
        break;
      case net::AddressProblem::kGatewayOutsideSubnet:
        problems.push_back(
            Fill(lookup(kTextGatewayOutsideSubnet), {at, Dotted(ip), Subnet(ip, mask)}));
        break;
      case net::AddressProblem::kGatewayIsBroadcast:
        problems.push_back(Fill(lookup(kTextGatewayIsBroadcast), {at, Subnet(ip, mask)}));
        break;
    }
  }
  // This check stands apart from the address rules because it depends on the devices listed at the
  // moment, not on the record alone. Several holders share one message, their MACs joined by
  // commas.
  const std::vector<MacAddress> holders = net::OtherHolders(ip, mac, listed);
  if (!holders.empty()) {
    std::string macs;
    for (const MacAddress& holder : holders) {
      if (!macs.empty()) macs += ", ";
      macs += FormatMac(holder);
    }
    problems.push_back(Fill(lookup(kTextIpHeldByListed), {Dotted(ip), macs}));
  }
  return problems;
}

std::vector<std::string> WriteProblems(const DeviceConfig& record, const MacAddress& mac,
                                       const net::DeviceTable& table, TextLookup lookup) {
  // The span passed on does not own its elements, so the vector must outlive the call. Being a
  // vector, it selects the span overload and not this one again.
  const std::vector<net::ListedDevice> listed = ListedDevices(table);
  return WriteProblems(record, mac, listed, lookup);
}

std::string WriteAnywayQuestion(const std::vector<std::string>& problems, TextLookup lookup) {
  std::string lines;
  for (const std::string& problem : problems) {
    // Problems "a" and "b" become "a", a line break and "b", with no break at the end.
    if (!lines.empty()) lines += '\n';
    lines += problem;
  }
  return Fill(lookup(kTextWriteAnyway), {lines});
}

}  // namespace linkprobe::dialog
