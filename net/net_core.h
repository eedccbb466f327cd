// The network side of the configuration dialog without any toolkit: the endpoint, the device
// table, the current target, the discovery tick and the dispatch of replies. The dialog and
// the command-line front end both drive one of these on their window (main) thread.
#pragma once

#include <cstdint>
#include <string>

#include "net/device_table.h"
#include "net/endpoint.h"

namespace linkprobe::net {

inline constexpr int TIMER_DISCOVERY = 2;

// Result texts (UTF-8).
inline constexpr const char* TEXT_OK = "操作成功";
inline constexpr const char* TEXT_REFUSED = "操作失败，可能密码错误";
inline constexpr const char* TEXT_PASSWORD_CHANGED = "密码修改成功!";
inline constexpr const char* TEXT_RECEIVE_FAILED = "接受数据失败!";

// The device last addressed. Written on the window thread only, and never while a transfer
// runs; the receiver thread reads it during a transfer (published by transfer_active).
struct CurrentTarget {
  MacAddress mac{};
  UnitId unit_id{};
  bool set = false;
};

// What the reply dispatch asks of its front end.
class ReplyHandler {
 public:
  virtual ~ReplyHandler() = default;
  // A verified 0x82 from the current target; the payload is already deciphered.
  virtual void ApplyConfigReply(const uint8_t* reply) = 0;
  // The result box text.
  virtual void SetResultText(const std::string& utf8_text) = 0;
};

// The text for WM_REPLY_UNVERIFIED: "密码修改成功!" for 0x85 with argument 16, else
// "接受数据失败!".
const char* ReplyUnverifiedText(uint64_t wparam, int64_t lparam);

class NetCore {
 public:
  NetCore(EndpointConfig config, MessageSink& sink, const KeyText& key_text = KeyText::Global());

  Endpoint& endpoint() { return endpoint_; }
  DeviceTable& table() { return table_; }
  const DeviceTable& table() const { return table_; }

  // Opens the socket and starts the receiver thread (the device table starts empty).
  void Open() { endpoint_.Open(); }
  // Stop handshake, then the socket is closed.
  void Close() { endpoint_.Close(); }

  // TIMER_DISCOVERY sends the all-zero discovery request; any other id does nothing.
  void OnTimer(int timer_id);
  void OnRefresh() { table_.Refresh(); }

  // Copies the row's MAC and unit id into the packet and the current target, then sends.
  // Returns -1 without sending when `row` is not below device_count.
  int SendToDevice(int row, uint8_t* packet);

  // Walks the 1024 reply slots in order and dispatches every reply found.
  void OnNetReply(ReplyHandler& handler);

  // WM_REPLY_UNVERIFIED: writes ReplyUnverifiedText into the result box.
  void OnReplyUnverified(uint64_t wparam, int64_t lparam, ReplyHandler& handler);

  const CurrentTarget& target() const { return target_; }
  // Start of a file transfer: the selected row becomes the current target.
  void SetTarget(const MacAddress& mac, const UnitId& unit_id);

 private:
  void DispatchReply(uint8_t* reply, ReplyHandler& handler);

  Endpoint endpoint_;
  DeviceTable table_;
  CurrentTarget target_;
};

}  // namespace linkprobe::net
