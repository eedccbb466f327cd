// The network side of the configuration dialog without any toolkit: the endpoint, the device
// table, the current target, the discovery tick and the dispatch of replies. The dialog and
// the command-line front end both drive one of these on their window (main) thread.
#pragma once

#include <cstdint>
#include <string>

#include "net/device_table.h"
#include "net/endpoint.h"
#include "net/reply_event.h"

namespace linkprobe::net {

inline constexpr int TIMER_DISCOVERY = 2;

// The device last addressed. Written on the window thread only, and never while a transfer
// runs; the receiver thread reads it during a transfer (published by transfer_active).
struct CurrentTarget {
  MacAddress mac{};
  UnitId unit_id{};
  bool set = false;
};

class NetCore {
 public:
  // `transport`: see Endpoint (nullptr: a UDP socket of its own).
  NetCore(EndpointConfig config, MessageSink& sink, const KeyText& key_text = KeyText::Global(),
          DatagramTransport* transport = nullptr);

  Endpoint& endpoint() { return endpoint_; }
  DeviceTable& table() { return table_; }
  const DeviceTable& table() const { return table_; }

  // Opens the transport and starts the receiver thread (the device table starts empty).
  OpenStatus Open() { return endpoint_.Open(); }
  // Stop handshake, then the transport is closed.
  void Close() { endpoint_.Close(); }

  // TIMER_DISCOVERY sends the all-zero discovery request; any other id does nothing.
  void OnTimer(int timer_id);
  void OnRefresh() { table_.Refresh(); }

  // Copies the row's MAC and unit id into the packet and the current target, then sends.
  // Returns -1 without sending when `row` is not below device_count.
  int SendToDevice(int row, uint8_t* packet);
  // The same, sealed under `key` (see Endpoint::SendPacket).
  int SendToDevice(int row, uint8_t* packet, const PasswordKey& key);

  // Walks the 1024 reply slots in order: discovery replies go to the device table, and every
  // other reply from the current target becomes one event for `handler`.
  void OnNetReply(ReplyHandler& handler);

  // WM_REPLY_UNVERIFIED: one event with UnverifiedOutcome for each notice the endpoint
  // gathered, naming the device from the failed reply's header; a message without
  // gathered notices gives one event from wParam and lParam alone.
  void OnReplyUnverified(uint64_t wparam, int64_t lparam, ReplyHandler& handler);

  const CurrentTarget& target() const { return target_; }
  // Start of a file transfer: the selected row becomes the current target.
  void SetTarget(const MacAddress& mac, const UnitId& unit_id);
  // With requests to several devices in flight: every device's reply becomes an event that
  // names the MAC and unit id of its header, and the front end matches it to its request.
  void SetAnyTarget(bool any) { any_target_ = any; }

 private:
  void DispatchReply(uint8_t* reply, ReplyHandler& handler);

  Endpoint endpoint_;
  DeviceTable table_;
  CurrentTarget target_;
  bool any_target_ = false;
};

}  // namespace linkprobe::net
