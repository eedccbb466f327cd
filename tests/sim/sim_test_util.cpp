// Loopback helpers for the simulator tests.
#include "sim_test_util.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "protocol/seal.h"

namespace linkprobe::sim::test {

// Gives tests plain loopback sockets and ready-made packets to talk to a simulator. UdpPeer sends
// what the request builders produce and returns raw replies, which Open checks and unseals with
// the same password text that SealedRequest takes. TrickleClient separately holds an HTTP request
// open without ever completing it. Each socket class owns its descriptor from constructor to
// destructor; a UdpPeer that cannot bind throws, while a TrickleClient that cannot connect reports
// it through connected().
UdpPeer::UdpPeer(const std::string& address) {
  socket_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  const int on = 1;
  // Without this option the kernel refuses to send to a broadcast address.
  setsockopt(socket_, SOL_SOCKET, SO_BROADCAST, &on, sizeof(on));
  sockaddr_in local{};
  local.sin_family = AF_INET;
  inet_pton(AF_INET, address.c_str(), &local.sin_addr);
  if (socket_ < 0 || bind(socket_, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0) {
    throw std::runtime_error("cannot bind test socket");
  }
  socklen_t len = sizeof(local);
  // The bind left the port at 0, so the kernel chose one; this reads it back.
  getsockname(socket_, reinterpret_cast<sockaddr*>(&local), &len);
  port_ = ntohs(local.sin_port);
}

UdpPeer::~UdpPeer() {
  close(socket_);
}

void UdpPeer::SendTo(uint16_t port, const uint8_t* data, std::size_t size,
                     const std::string& address) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  inet_pton(AF_INET, address.c_str(), &to.sin_addr);
  if (sendto(socket_, data, size, 0, reinterpret_cast<sockaddr*>(&to), sizeof(to)) < 0) {
    throw std::runtime_error("sendto failed");
  }
}

std::optional<std::vector<uint8_t>> UdpPeer::Receive(std::chrono::milliseconds timeout) {
  pollfd fd{socket_, POLLIN, 0};
  // Zero means the time ran out and a negative value an error; the caller sees both as nothing.
  if (poll(&fd, 1, static_cast<int>(timeout.count())) <= 0) return std::nullopt;
  std::vector<uint8_t> buffer(4096);
  const ssize_t n = recv(socket_, buffer.data(), buffer.size(), 0);
  if (n < 0) return std::nullopt;
  // An empty datagram gives an empty vector, which differs from nothing received.
  buffer.resize(static_cast<std::size_t>(n));
  return buffer;
}

TrickleClient::TrickleClient(uint16_t port) {
  socket_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  connected_ = socket_ >= 0 && connect(socket_, reinterpret_cast<sockaddr*>(&to), sizeof(to)) == 0;
}

TrickleClient::~TrickleClient() {
  if (socket_ >= 0) close(socket_);
}

void TrickleClient::SendByte() {
  static const std::string kHead = "GET / HTTP/1.1\r\nX-Slow: ";
  // The head has 24 characters, so the 25th call sends the first 'a'. No blank line follows, so
  // the request stays incomplete.
  const char c = sent_ < kHead.size() ? kHead[sent_] : 'a';
  ++sent_;
  // MSG_NOSIGNAL keeps a send to a closed connection from killing the test with SIGPIPE; the
  // result is ignored because the service may close at any time.
  [[maybe_unused]] const ssize_t n = send(socket_, &c, 1, MSG_NOSIGNAL);
}

bool TrickleClient::ClosedByPeer() {
  char buffer[512];
  for (;;) {
    const ssize_t n = recv(socket_, buffer, sizeof(buffer), MSG_DONTWAIT);
    if (n > 0) continue;
    // Zero is an orderly close. EAGAIN or EWOULDBLOCK means open but with nothing to read, and
    // other errors, such as a reset, count as closed.
    return n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
  }
}

Datagram DiscoveryRequest() {
  Datagram d{};
  const ProductTag tag = MakeProductTag();
  std::memcpy(d.data(), tag.data(), tag.size());
  SetPacketCommand(d.data(), CMD_DISCOVER);
  return d;
}

Datagram SealedRequest(const BridgeSetup& bridge, uint16_t command, uint16_t argument,
                       const std::vector<uint8_t>& payload, const std::string& password) {
  Datagram d{};
  SetPacketMac(d.data(), bridge.mac);
  SetPacketUnitId(d.data(), bridge.unit_id);
  SetPacketCommand(d.data(), command);
  SetPacketArgument(d.data(), argument);
  // An empty vector may have a null data pointer, which memcpy must not get even for zero bytes.
  // Short payloads stay zero-padded and long ones are cut at PAYLOAD_SIZE.
  if (!payload.empty()) {
    std::memcpy(PacketPayload(d.data()), payload.data(), std::min(payload.size(), PAYLOAD_SIZE));
  }
  // Sealing comes last because it works on the finished packet.
  SealPacket(d.data(), PasswordKeyFromText(password));
  return d;
}

std::optional<Datagram> Open(const std::vector<uint8_t>& reply, const std::string& password) {
  // The copy below reads PACKET_SIZE bytes whatever the reply's length.
  if (reply.size() != PACKET_SIZE) return std::nullopt;
  Datagram d;
  std::memcpy(d.data(), reply.data(), PACKET_SIZE);
  if (OpenPacket(d.data(), PasswordKeyFromText(password)) != 0) return std::nullopt;
  return d;
}

std::vector<uint8_t> TextPage(const std::string& text) {
  std::vector<uint8_t> page(PAGE_SIZE, 0);
  std::memcpy(page.data(), text.data(), std::min(text.size(), PAGE_SIZE));
  return page;
}

}  // namespace linkprobe::sim::test
