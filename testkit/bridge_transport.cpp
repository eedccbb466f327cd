// Each request goes to the simulated bridges the way the simulator program hands them a
// datagram: discovery to all, anything else to the bridge it names; the rest is silence.
#include "testkit/bridge_transport.h"

#include <utility>

namespace linkprobe::support {

BridgeTransport::BridgeTransport(const std::vector<sim::BridgeSetup>& setups) {
  bridges_.reserve(setups.size());
  for (const sim::BridgeSetup& setup : setups) bridges_.emplace_back(setup);
  transport_.SetPeer([this](const SentDatagram& request) { Answer(request); });
}

net::SourceAddress BridgeTransport::BridgeAddress(std::size_t index) {
  net::SourceAddress address;
  address.ip = {192, 0, 2, static_cast<uint8_t>(index + 1)};
  address.port = DEVICE_PORT;
  return address;
}

sim::BridgeState BridgeTransport::State(std::size_t index) const {
  std::lock_guard lock(mutex_);
  return bridges_.at(index).State();
}

void BridgeTransport::Answer(const SentDatagram& request) {
  const std::vector<uint8_t>& bytes = request.bytes;
  if (bytes.size() != PACKET_SIZE || IsReply(bytes.data())) return;
  std::vector<std::pair<std::size_t, sim::Datagram>> replies;
  {
    std::lock_guard lock(mutex_);
    if (PacketCommand(bytes.data()) == CMD_DISCOVER) {
      for (std::size_t i = 0; i < bridges_.size(); ++i) {
        replies.emplace_back(i, bridges_[i].DiscoveryReply(bytes.data()));
      }
    } else {
      for (std::size_t i = 0; i < bridges_.size(); ++i) {
        if (!bridges_[i].IsAddressed(bytes.data())) continue;
        replies.emplace_back(i, bridges_[i].HandleSealed(bytes.data(), {}).reply);
        break;
      }
    }
  }
  // Delivered outside the bridges' lock, so that the queue's lock is never taken under it.
  for (const auto& [index, reply] : replies) {
    for (int copy = 0; copy < copies_; ++copy) {
      transport_.Deliver(reply.data(), reply.size(), BridgeAddress(index));
    }
  }
}

}  // namespace linkprobe::support
