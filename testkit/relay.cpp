/*
 * Passes whole packets between a tool and a simulator on loopback, all on one thread. Run waits on
 * the front and back sockets, takes the tool's address from its latest request, and asks the
 * matching hook whether a datagram goes on. Hooks add datagrams through Send on that same thread,
 * so tool_ needs no lock.
 */
#include "testkit/relay.h"

#include "protocol/packet.h"

namespace linkprobe::support {
namespace {

constexpr platform::Ipv4 kLoopback = {127, 0, 0, 1};

}  // namespace

Relay::Relay(uint16_t sim_port, Hook on_request, Hook on_reply)
    : sim_port_(sim_port), on_request_(std::move(on_request)), on_reply_(std::move(on_reply)) {
  bool bound = true;
  for (int32_t* s : {&front_, &back_, &elsewhere_}) {
    *s = platform::OpenDatagramSocket(platform::PortSharing::kExclusive);
    bound = bound && *s >= 0 && platform::BindDatagramSocket(*s, kLoopback, 0);
  }
  // A failed bind leaves port_ at 0 and starts no thread; the destructor still closes whatever
  // sockets were opened.
  if (!bound) return;
  port_ = platform::DatagramSocketPort(front_);
  thread_ = std::thread([this] { Run(); });
}

Relay::~Relay() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  for (int32_t s : {front_, back_, elsewhere_}) {
    if (s >= 0) platform::CloseDatagramSocket(s);
  }
}

std::string Relay::elsewhere() const {
  return "127.0.0.1:" + std::to_string(platform::DatagramSocketPort(elsewhere_));
}

std::string Relay::device() const {
  return "127.0.0.1:" + std::to_string(port_);
}

void Relay::Send(int32_t socket, const uint8_t* data) {
  // Until a first request has arrived there is no address to send to, and nothing is counted.
  if (tool_.port == 0) return;
  platform::SendDatagram(socket, data, PACKET_SIZE, tool_.ip, tool_.port);
  ++injected_;
}

void Relay::Run() {
  const int32_t handles[2] = {front_, back_};
  Bytes buffer(4096);
  while (!stop_) {
    bool readable[2] = {false, false};
    // The 20 ms limit bounds how long the destructor's join waits for stop_ to be noticed.
    if (platform::WaitReadable(handles, readable, 2, 20) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (!readable[i]) continue;
      platform::DatagramPeer from;
      const int64_t n = platform::ReceiveDatagram(handles[i], buffer.data(), buffer.size(), &from);
      if (n != static_cast<int64_t>(PACKET_SIZE)) continue;
      const Bytes datagram(buffer.begin(), buffer.begin() + n);
      if (i == 0) {
        tool_ = from;
        if (!on_request_ || on_request_(datagram, *this)) {
          platform::SendDatagram(back_, datagram.data(), datagram.size(), kLoopback, sim_port_);
        }
      } else if ((!on_reply_ || on_reply_(datagram, *this)) && tool_.port != 0) {
        platform::SendDatagram(front_, datagram.data(), datagram.size(), tool_.ip, tool_.port);
      }
    }
  }
}

}  // namespace linkprobe::support
