// Discovery tick, addressing of requests and dispatch of replies on the window thread.
#include "net/net_core.h"

#include <array>
#include <cstring>
#include <vector>

#include "protocol/requests.h"

namespace linkprobe::net {

ReplyOutcome UnverifiedOutcome(uint64_t wparam, int64_t lparam) {
  if (wparam == REPLY_WRITE_PAGE && lparam == PAGE_PASSWORD) {
    return ReplyOutcome::kPasswordChanged;
  }
  return ReplyOutcome::kUnverified;
}

NetCore::NetCore(EndpointConfig config, MessageSink& sink, const KeyText& key_text,
                 DatagramTransport* transport)
    : endpoint_(std::move(config), sink, key_text, transport) {}

void NetCore::OnTimer(int timer_id) {
  if (timer_id != TIMER_DISCOVERY) return;
  RequestBytes request = DiscoverRequest();
  endpoint_.SendPacket(request.data());
}

int NetCore::SendToDevice(int row, uint8_t* packet) {
  if (row < 0 || row >= table_.device_count()) return -1;
  const DeviceEntry& entry = table_.row(row);
  SetPacketMac(packet, entry.device_mac);
  SetPacketUnitId(packet, entry.unit_id);
  SetTarget(entry.device_mac, entry.unit_id);  // recorded whatever the send's outcome
  return endpoint_.SendPacket(packet);
}

int NetCore::SendToDevice(int row, uint8_t* packet, const PasswordKey& key) {
  if (row < 0 || row >= table_.device_count()) return -1;
  const DeviceEntry& entry = table_.row(row);
  SetPacketMac(packet, entry.device_mac);
  SetPacketUnitId(packet, entry.unit_id);
  SetTarget(entry.device_mac, entry.unit_id);
  return endpoint_.SendPacket(packet, key);
}

void NetCore::SetTarget(const MacAddress& mac, const UnitId& unit_id) {
  target_.mac = mac;
  target_.unit_id = unit_id;
  target_.set = true;
}

void NetCore::OnNetReply(ReplyHandler& handler) {
  endpoint_.RearmReplyNotice();
  for (std::size_t slot = 0; slot < REPLY_SLOT_COUNT; ++slot) {
    ReplyBuffer reply = endpoint_.TakeReply(slot);
    if (!reply) continue;
    DispatchReply(reply.get(), handler);
  }
}

void NetCore::DispatchReply(uint8_t* reply, ReplyHandler& handler) {
  const uint16_t command = PacketCommand(reply);
  if (command == REPLY_DISCOVER) {
    table_.UpdateDeviceTable(reply, ReplySource(reply));
    return;
  }
  if (!any_target_ &&
      (!target_.set || PacketMac(reply) != target_.mac || PacketUnitId(reply) != target_.unit_id)) {
    return;  // the answer to somebody else's request
  }
  ReplyEvent event;
  event.outcome = IsRefusal(reply) ? ReplyOutcome::kRefused : ReplyOutcome::kDone;
  event.command = command;
  event.argument = PacketArgument(reply);
  event.mac = PacketMac(reply);
  event.unit_id = PacketUnitId(reply);
  event.source = ReplySource(reply);
  event.arrival = ReplyArrival(reply);
  if (command == REPLY_READ_CONFIG) {
    DeviceConfig record;
    std::memcpy(&record, PacketPayload(reply), sizeof record);
    event.config = record;
  }
  event.reply = reply;
  handler.OnReplyEvent(event);
}

void NetCore::OnReplyUnverified(uint64_t wparam, int64_t lparam, ReplyHandler& handler) {
  std::vector<UnverifiedNotice> notices = endpoint_.TakeUnverified();
  if (notices.empty()) {
    ReplyEvent event;
    event.outcome = UnverifiedOutcome(wparam, lparam);
    event.command = static_cast<uint16_t>(wparam);
    event.argument = static_cast<uint16_t>(lparam);
    handler.OnReplyEvent(event);
    return;
  }
  for (const UnverifiedNotice& n : notices) {
    ReplyEvent event;
    event.outcome = UnverifiedOutcome(n.command, n.argument);
    event.command = n.command;
    event.argument = n.argument;
    event.mac = n.mac;
    event.unit_id = n.unit_id;
    event.source = n.source;
    event.arrival = n.arrival;
    handler.OnReplyEvent(event);
  }
}

}  // namespace linkprobe::net
