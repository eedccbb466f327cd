// The endpoint: transport set-up, SendPacket, the receiver thread and the stop handshake.
#include "net/endpoint.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>
#include <system_error>
#include <utility>

#include "net/pacer.h"
#include "net/udp_transport.h"
#include "protocol/address_text.h"
#include "protocol/seal.h"

namespace linkprobe::net {
namespace {

constexpr int kWaitMs = 50;
// How long a reply waits for a free slot before it is dropped.
constexpr int kFullSlotsWaitMs = 20;

int PassWaitMs(const TransferHooks* hooks) {
  if (hooks == nullptr) return kWaitMs;
  const int wait = hooks->ReceiveWaitMs();
  return wait < 1 ? 1 : (wait > kWaitMs ? kWaitMs : wait);
}

}  // namespace

void StoreReplySource(uint8_t* buffer, const SourceAddress& source) {
  std::memcpy(buffer + OFF_REPLY_SOURCE, source.ip.data(), source.ip.size());
  buffer[OFF_REPLY_SOURCE + 4] = static_cast<uint8_t>(source.port >> 8);
  buffer[OFF_REPLY_SOURCE + 5] = static_cast<uint8_t>(source.port & 0xFF);
}

uint64_t ReplyArrival(const uint8_t* buffer) {
  uint64_t arrival = 0;
  std::memcpy(&arrival, buffer + OFF_REPLY_ARRIVAL, sizeof arrival);
  return arrival;
}

SourceAddress ReplySource(const uint8_t* buffer) {
  SourceAddress source;
  std::memcpy(source.ip.data(), buffer + OFF_REPLY_SOURCE, source.ip.size());
  source.port =
      static_cast<uint16_t>((buffer[OFF_REPLY_SOURCE + 4] << 8) | buffer[OFF_REPLY_SOURCE + 5]);
  return source;
}

Endpoint::Endpoint(EndpointConfig config, MessageSink& sink, const KeyText& key_text,
                   DatagramTransport* transport)
    : own_transport_(transport == nullptr ? std::make_unique<UdpTransport>() : nullptr),
      transport_(transport == nullptr ? own_transport_.get() : transport),
      config_(std::move(config)),
      sink_(sink),
      key_text_(key_text) {
  const std::optional<Ipv4Address> destination = ParseIpv4(config_.destination);
  destination_valid_ = destination.has_value();
  destination_addr_ = destination.value_or(Ipv4Address{});
}

Endpoint::~Endpoint() {
  Close();
  FreeSlots();
}

void Endpoint::SetTransferHooks(TransferHooks* hooks) {
  hooks_.store(hooks, std::memory_order_release);
}

void Endpoint::SetDeviceKeys(const DeviceKeys* keys) {
  device_keys_.store(keys, std::memory_order_release);
}

PasswordKey Endpoint::OpeningKey(const uint8_t* packet) const {
  if (const DeviceKeys* keys = device_keys_.load(std::memory_order_acquire)) {
    if (const auto key = keys->Find(PacketMac(packet))) return *key;
  }
  return key_text_.ReadKey();
}

void Endpoint::FreeSlots() {
  for (auto& slot : slots_) {
    ReplyBuffer(slot.exchange(nullptr, std::memory_order_acq_rel));
  }
}

OpenStatus Endpoint::Open() {
  if (thread_started_.load(std::memory_order_acquire)) Close();

  const TransportOpening opening = transport_->Open(config_);
  const int32_t socket = opening.handle;
  open_status_ = socket < 0 ? OpenStatus::kNoSocket : opening.status;
  local_port_ = opening.local_port;
  receive_buffer_granted_ = opening.receive_buffer_granted;
  FreeSlots();
  reply_notice_pending_.store(false, std::memory_order_relaxed);
  replies_dropped_.store(0, std::memory_order_relaxed);
  {
    std::lock_guard lock(unverified_mutex_);
    unverified_.clear();
  }
  socket_handle_.store(socket < 0 ? SOCKET_STOP : socket, std::memory_order_release);

  try {
    thread_ = std::thread(&Endpoint::ReceiverThread, this);
    thread_started_.store(true, std::memory_order_release);
  } catch (const std::system_error&) {
    // No thread: nothing arrives, and closing must not wait for one.
    thread_started_.store(false, std::memory_order_release);
  }
  return open_status_;
}

std::vector<UnverifiedNotice> Endpoint::TakeUnverified() {
  std::lock_guard lock(unverified_mutex_);
  return std::exchange(unverified_, {});
}

uint64_t Endpoint::unverified_dropped() const {
  std::lock_guard lock(unverified_mutex_);
  return unverified_dropped_;
}

void Endpoint::NoteUnverified(const uint8_t* packet, const SourceAddress& source) {
  const UnverifiedNotice notice{PacketMac(packet),
                                PacketUnitId(packet),
                                PacketCommand(packet),
                                PacketArgument(packet),
                                source,
                                ReplyArrival(packet)};
  bool post = false;
  {
    std::lock_guard lock(unverified_mutex_);
    post = unverified_.empty();
    if (const auto same =
            std::find_if(unverified_.begin(), unverified_.end(),
                         [&](const UnverifiedNotice& n) { return n.SameAnswer(notice); });
        same != unverified_.end()) {
      // The same answer already waits: the duplicate adds no notice, but it is now the latest
      // answer, so it moves to the end, where the last answer to arrive decides the result.
      same->arrival = notice.arrival;
      std::rotate(same, same + 1, unverified_.end());
      return;
    }
    if (unverified_.size() >= UNVERIFIED_NOTICE_LIMIT) {
      ++unverified_dropped_;
      return;
    }
    unverified_.push_back(notice);
  }
  if (post) sink_.PostMessage(WM_REPLY_UNVERIFIED, notice.command, notice.argument);
}

int Endpoint::SendPacket(uint8_t* packet) {
  if (PacketCommand(packet) == CMD_DISCOVER) {
    std::memcpy(packet, config_.product_tag.data(), PRODUCT_TAG_SIZE);
  } else {
    SealPacket(packet, key_text_.ReadKey());
  }
  const int32_t socket = socket_handle_.load(std::memory_order_acquire);
  if (socket < 0 || !destination_valid_) return -1;
  return PacedSend(socket, packet);
}

int Endpoint::SendPacket(uint8_t* packet, const PasswordKey& key) {
  if (PacketCommand(packet) == CMD_DISCOVER) return SendPacket(packet);
  SealPacket(packet, key);
  const int32_t socket = socket_handle_.load(std::memory_order_acquire);
  if (socket < 0 || !destination_valid_) return -1;
  return PacedSend(socket, packet);
}

int Endpoint::PacedSend(int32_t socket, const uint8_t* packet) {
  // Every send of the process, discovery included, waits for its turn at the one pacer.
  return static_cast<int>(ProcessPacer().Send([&] {
    return transport_->Send(socket, packet, PACKET_SIZE, destination_addr_, config_.device_port);
  }));
}

void Endpoint::Close() {
  const int32_t remembered = socket_handle_.load(std::memory_order_acquire);
  if (thread_started_.load(std::memory_order_acquire)) {
    // A thread without a socket ends by itself and may store -2 at any moment; a plain
    // store of -1 could overwrite that and leave this loop waiting for ever.
    int32_t seen = remembered;
    if (remembered != SOCKET_ENDED &&
        socket_handle_.compare_exchange_strong(seen, SOCKET_STOP, std::memory_order_acq_rel)) {
      // The thread answers -2 at the end of its current pass, within about 50 ms.
      transport_->Wake();
      while (socket_handle_.load(std::memory_order_acquire) == SOCKET_STOP) {
        std::this_thread::sleep_for(std::chrono::milliseconds(kWaitMs));
      }
    }
    thread_.join();
    thread_started_.store(false, std::memory_order_release);
  } else {
    socket_handle_.store(remembered >= 0 ? SOCKET_ENDED : remembered, std::memory_order_release);
  }
  // Only now, with the thread gone, can the socket be closed under nobody's feet.
  if (remembered >= 0) transport_->Close(remembered);
}

void Endpoint::ReceiverThread() {
  int32_t socket = socket_handle_.load(std::memory_order_acquire);
  ReplyBuffer held;
  while (socket >= 0) {
    if (!held) held.reset(new (std::nothrow) uint8_t[RECEIVE_BUFFER_SIZE]);

    TransferHooks* hooks = hooks_.load(std::memory_order_acquire);
    if (hooks != nullptr) hooks->TransferTick();

    if (!held) {
      // Out of memory: this pass receives nothing; the next one tries again.
      std::this_thread::sleep_for(std::chrono::milliseconds(kWaitMs));
    } else {
      SourceAddress source;
      const int64_t length =
          transport_->Receive(socket, held.get(), RECEIVE_BUFFER_SIZE, &source, PassWaitMs(hooks));
      // A datagram shorter than a packet would leave the header or payload to bytes of an
      // earlier datagram, and a longer one than the buffer arrived cut: both are dropped.
      if (length >= static_cast<int64_t>(PACKET_SIZE) &&
          length <= static_cast<int64_t>(RECEIVE_BUFFER_SIZE)) {
        StoreReplySource(held.get(), source);
        const uint64_t arrival = ++arrivals_;
        std::memcpy(held.get() + OFF_REPLY_ARRIVAL, &arrival, sizeof arrival);
        ClassifyAndHandOver(held, hooks);
      }
    }
    socket = socket_handle_.load(std::memory_order_acquire);
  }
  held.reset();
  socket_handle_.store(SOCKET_ENDED, std::memory_order_release);
}

void Endpoint::ClassifyAndHandOver(ReplyBuffer& held, TransferHooks* hooks) {
  uint8_t* packet = held.get();
  if (!IsReply(packet)) return;  // a request echoed back, or noise

  const uint16_t command = PacketCommand(packet);
  // Discovery replies and refusals travel unsealed; everything else must open.
  if (command != REPLY_DISCOVER && !IsRefusal(packet)) {
    if (OpenPacket(packet, OpeningKey(packet)) != 0) {
      NoteUnverified(packet, ReplySource(packet));
      return;
    }
    if (command == REPLY_WRITE_PAGE && hooks != nullptr && hooks->TransferActive()) {
      hooks->AcceptPageAck(packet);  // the engine's, accepted or not
      return;
    }
  }

  // Every slot taken means the window thread is behind, as when thousands of devices answer
  // one discovery at once. What arrives meanwhile waits in the kernel's receive buffer, so
  // this reply waits a little for a slot rather than be dropped; past kFullSlotsWaitMs it is.
  for (int waited_ms = 0;; ++waited_ms) {
    for (auto& slot : slots_) {
      if (slot.load(std::memory_order_acquire) == nullptr) {
        slot.store(held.release(), std::memory_order_release);  // buffer complete before pointer
        break;
      }
    }
    NoticeReplies();
    if (!held) return;
    if (waited_ms == kFullSlotsWaitMs ||
        socket_handle_.load(std::memory_order_acquire) == SOCKET_STOP) {
      replies_dropped_.fetch_add(1, std::memory_order_relaxed);
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void Endpoint::NoticeReplies() {
  // Posted even when every slot was full: the window thread drains them when it handles it.
  // At most one notice waits at a time, so a flood cannot grow the window thread's queue;
  // the window thread rearms before it walks the slots, so no stored reply goes unseen.
  if (!reply_notice_pending_.exchange(true, std::memory_order_seq_cst)) {
    sink_.PostMessage(WM_NET_REPLY, 0, 0);
  }
}

}  // namespace linkprobe::net
