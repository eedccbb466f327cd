// The tool's one endpoint: its transport (a UDP socket unless another is given), SendPacket,
// the receiver thread with its reply slots, and the stop handshake that ends the thread
// before the transport is closed.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net/datagram_transport.h"
#include "net/device_keys.h"
#include "net/message_sink.h"
#include "net/source_address.h"
#include "net/transfer_hooks.h"
#include "protocol/key_text.h"
#include "protocol/packet.h"

namespace linkprobe::net {

inline constexpr int32_t SOCKET_STOP = -1;
inline constexpr int32_t SOCKET_ENDED = -2;
inline constexpr std::size_t REPLY_SLOT_COUNT = 1024;
inline constexpr std::size_t RECEIVE_BUFFER_SIZE = 2048;
// What the kernel's receive queue spends on one queued answer: a 288-byte datagram lands in
// a buffer of about 2 KiB plus its bookkeeping on most network cards.
inline constexpr int QUEUED_ANSWER_BYTES = 2304;
// The receive buffer asked for: a whole segment of 10,000 bridges answering one discovery at
// once. The kernel caps it (Linux at net.core.rmem_max); see receive_buffer_granted().
inline constexpr int RECEIVE_BUFFER_ASKED = 10000 * QUEUED_ANSWER_BYTES;

struct EndpointConfig {
  std::string bind_address = "0.0.0.0";
  uint16_t local_port = TOOL_PORT;  // 0 picks an ephemeral port (tests)
  std::string destination = "255.255.255.255";
  uint16_t device_port = DEVICE_PORT;
  std::string interface;  // empty: all interfaces; else SO_BINDTODEVICE
  ProductTag product_tag = MakeProductTag();
};

// A receive buffer handed over through a slot; whoever holds it frees it. The receiver
// thread leaves the sender's address right after the packet (only the packet's bytes are
// ever read as the datagram), so it travels with the reply without a second allocation.
using ReplyBuffer = std::unique_ptr<uint8_t[]>;
inline constexpr std::size_t OFF_REPLY_SOURCE = PACKET_SIZE;
void StoreReplySource(uint8_t* buffer, const SourceAddress& source);
// The sender of a reply buffer that came through a slot.
SourceAddress ReplySource(const uint8_t* buffer);
static_assert(OFF_REPLY_SOURCE + 6 <= RECEIVE_BUFFER_SIZE);
// After the address, the datagram's place in the order of arrival (1 for the first the
// receiver thread took in), so that the window thread can tell which of two answers is later
// whichever way (slot or notice) each came.
inline constexpr std::size_t OFF_REPLY_ARRIVAL = OFF_REPLY_SOURCE + 6;
uint64_t ReplyArrival(const uint8_t* buffer);
static_assert(OFF_REPLY_ARRIVAL + 8 <= RECEIVE_BUFFER_SIZE);

// The header of a sealed reply that failed its check, kept until the window thread takes it.
struct UnverifiedNotice {
  MacAddress mac{};
  UnitId unit_id{};
  uint16_t command = 0;
  uint16_t argument = 0;
  SourceAddress source{};
  uint64_t arrival = 0;  // of the latest copy (see OFF_REPLY_ARRIVAL)
  bool operator==(const UnverifiedNotice&) const = default;
  // The same answer: everything but when it came.
  bool SameAnswer(const UnverifiedNotice& other) const {
    return mac == other.mac && unit_id == other.unit_id && command == other.command &&
           argument == other.argument && source == other.source;
  }
};
inline constexpr std::size_t UNVERIFIED_NOTICE_LIMIT = 16;

class Endpoint {
 public:
  // `transport` is not owned and must outlive the endpoint; nullptr: a UDP socket of its own.
  Endpoint(EndpointConfig config, MessageSink& sink, const KeyText& key_text = KeyText::Global(),
           DatagramTransport* transport = nullptr);
  ~Endpoint();  // stops the thread if it runs, frees the buffers left in the slots
  Endpoint(const Endpoint&) = delete;
  Endpoint& operator=(const Endpoint&) = delete;

  // Attach before Open(); nullptr detaches. Not owned.
  void SetTransferHooks(TransferHooks* hooks);
  // Keys per device: a sealed reply whose MAC has an entry opens under that key instead of
  // the key text. Attach before Open(); nullptr detaches. Not owned.
  void SetDeviceKeys(const DeviceKeys* keys);

  // Opens the transport (its handle, or -1, into socket_handle), empties the slots and
  // starts the receiver thread. On UDP the socket is the tool's alone (no address reuse), so
  // a port that another program holds fails the bind; that is reported in the result, and
  // the endpoint still runs so that it can send.
  OpenStatus Open();
  OpenStatus open_status() const { return open_status_; }

  // Writes the product tag into bytes 0..21 of a CMD_DISCOVER packet, or seals any other
  // packet in place; then one send of 288 bytes to the destination, when the process's
  // pacer (net/pacer.h) gives it its turn. Returns what the send returned (288 or -1).
  // Callable from both threads.
  int SendPacket(uint8_t* packet);
  // The same, sealed under `key` instead of the key text (a discovery request is tagged as
  // above): for a front end with requests to devices of different passwords in flight.
  int SendPacket(uint8_t* packet, const PasswordKey& key);

  // The stop handshake: asks the thread to stop, wakes its wait, waits in 50 ms steps until
  // it has ended, then closes the transport. Returns at once when there is no socket or no thread.
  void Close();

  // Window thread: takes the buffer out of `slot` (empty pointer when the slot is empty).
  // Inline: the reply dispatch calls it for each of the 1024 slots on every wake-up.
  ReplyBuffer TakeReply(std::size_t slot) {
    if (slot >= REPLY_SLOT_COUNT) return {};
    uint8_t* buffer = slots_[slot].load(std::memory_order_acquire);  // pointer before buffer
    if (buffer == nullptr) return {};
    slots_[slot].store(nullptr, std::memory_order_release);
    return ReplyBuffer(buffer);
  }

  // Window thread, before it walks the slots: the next stored reply posts WM_NET_REPLY
  // again. Until then at most one WM_NET_REPLY is pending, however many replies arrive.
  void RearmReplyNotice() { reply_notice_pending_.store(false, std::memory_order_seq_cst); }

  // Window thread, on WM_REPLY_UNVERIFIED: the notices gathered since the last call, in the
  // order of their latest arrival (identical ones once, at the place of the last copy; at most
  // UNVERIFIED_NOTICE_LIMIT); the next failed check posts again.
  std::vector<UnverifiedNotice> TakeUnverified();
  // Notices dropped because UNVERIFIED_NOTICE_LIMIT different ones were already waiting.
  uint64_t unverified_dropped() const;

  int32_t socket_handle() const { return socket_handle_.load(std::memory_order_acquire); }
  uint16_t local_port() const { return local_port_; }  // the bound port, once open
  // The receive buffer the kernel granted when the socket opened, as it reports it; -1 unknown.
  int receive_buffer_granted() const { return receive_buffer_granted_; }
  // Replies dropped since Open() because every slot still held one the window thread had not
  // taken (a reply waits up to 20 ms for a slot first).
  uint64_t replies_dropped() const { return replies_dropped_.load(std::memory_order_relaxed); }
  const EndpointConfig& config() const { return config_; }

 private:
  void ReceiverThread();
  // One received datagram in `held`: classified, opened, handed to the engine or a slot.
  void ClassifyAndHandOver(ReplyBuffer& held, TransferHooks* hooks);
  void FreeSlots();
  // The key a sealed reply opens under: its device's entry, else the key text.
  PasswordKey OpeningKey(const uint8_t* packet) const;
  // Posts WM_NET_REPLY unless one is pending already.
  void NoticeReplies();
  // One send of a finished packet through the transport, when the pacer gives it its turn.
  int PacedSend(int32_t socket, const uint8_t* packet);
  void NoteUnverified(const uint8_t* packet, const SourceAddress& source);

  // The UDP socket when no transport was given.
  std::unique_ptr<DatagramTransport> own_transport_;
  DatagramTransport* transport_;
  EndpointConfig config_;
  MessageSink& sink_;
  const KeyText& key_text_;
  std::atomic<TransferHooks*> hooks_{nullptr};
  std::atomic<const DeviceKeys*> device_keys_{nullptr};
  std::array<std::atomic<uint8_t*>, REPLY_SLOT_COUNT> slots_{};
  std::atomic<int32_t> socket_handle_{SOCKET_STOP};
  std::atomic<bool> thread_started_{false};
  std::atomic<bool> reply_notice_pending_{false};
  std::atomic<uint64_t> replies_dropped_{0};
  uint64_t arrivals_ = 0;  // receiver thread only
  mutable std::mutex unverified_mutex_;
  std::vector<UnverifiedNotice> unverified_;  // guarded by unverified_mutex_
  uint64_t unverified_dropped_ = 0;           // guarded by unverified_mutex_
  OpenStatus open_status_ = OpenStatus::kNoSocket;
  Ipv4Address destination_addr_{};
  bool destination_valid_ = false;  // false: the destination text is no IPv4 address
  uint16_t local_port_ = 0;
  int receive_buffer_granted_ = -1;
  std::thread thread_;
};

}  // namespace linkprobe::net
