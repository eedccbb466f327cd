// The stop-and-wait page transfer on the receiver thread.
#include "transfer/transfer_engine.h"

#include <cstring>
#include <ctime>

#include "protocol/requests.h"

namespace linkprobe::transfer {

int64_t SystemClock::Now() {
  return static_cast<int64_t>(std::time(nullptr));
}

RepeatPolicy::Action DefaultRepeatPolicy::Decide(int64_t now, int64_t last_progress_time) {
  // Unsigned on purpose: a clock set back makes the difference huge and ends the transfer.
  const uint64_t elapsed = static_cast<uint64_t>(now) - static_cast<uint64_t>(last_progress_time);
  if (elapsed >= 7) return Action::kFail;
  if (elapsed < 3) return Action::kWait;
  if (repeated_ && now == repeat_now_ && last_progress_time == repeat_progress_time_) {
    return Action::kWait;  // this second's copy went out already
  }
  repeated_ = true;
  repeat_now_ = now;
  repeat_progress_time_ = last_progress_time;
  return Action::kRepeat;
}

TransferEngine::TransferEngine(net::NetCore& core, net::MessageSink& sink, PageImage& image,
                               Clock& clock, RepeatPolicy& policy)
    : core_(core), sink_(sink), image_(image), clock_(clock), policy_(policy) {}

void TransferEngine::Start(const MacAddress& mac, const UnitId& unit_id) {
  core_.SetTarget(mac, unit_id);
  target_mac_ = mac;
  target_unit_id_ = unit_id;
  in_flight_page_ = -1;
  last_progress_time_.store(0, std::memory_order_relaxed);
  // Last: publishes the image, the page states, the target and the time to the receiver.
  transfer_active_.store(1, std::memory_order_release);
}

bool TransferEngine::TransferActive() const {
  return transfer_active_.load(std::memory_order_acquire) != 0;
}

int TransferEngine::ReceiveWaitMs() const {
  return TransferActive() ? policy_.MaxWaitMs() : 50;
}

int TransferEngine::SendNextPage() {
  std::size_t page = 0;
  while (page < PAGE_COUNT &&
         image_.page_state[page].load(std::memory_order_relaxed) != PAGE_PENDING) {
    ++page;
  }
  if (page == PAGE_COUNT) {
    transfer_active_.store(0, std::memory_order_release);
    return -1;
  }
  RequestBytes packet =
      WritePageRequest(static_cast<uint16_t>(page), image_.image.data() + page * PAGE_SIZE);
  SetPacketMac(packet.data(), target_mac_);
  SetPacketUnitId(packet.data(), target_unit_id_);
  // The result is not looked at: a lost or failed send is covered by the repeat rule.
  (void)core_.endpoint().SendPacket(packet.data());
  in_flight_page_ = static_cast<int>(page);
  policy_.OnSent();
  return static_cast<int>(page);
}

bool TransferEngine::AwaitsAckFor(uint16_t page) const {
  // Only this thread writes the states while the flag is set; IDLE pages never become
  // pending during a transfer, so PENDING here means "of this transfer and not done yet".
  return page < PAGE_COUNT &&
         image_.page_state[page].load(std::memory_order_relaxed) == PAGE_PENDING;
}

void TransferEngine::TransferTick() {
  if (!TransferActive()) return;
  const int64_t last = last_progress_time_.load(std::memory_order_relaxed);
  if (last == 0) {
    SendNextPage();
    last_progress_time_.store(clock_.Now(), std::memory_order_relaxed);
    return;
  }
  switch (policy_.Decide(clock_.Now(), last)) {
    case RepeatPolicy::Action::kFail:
      transfer_active_.store(0, std::memory_order_release);
      sink_.PostMessage(net::WM_FILE_PROGRESS, 0, -1);
      break;
    case RepeatPolicy::Action::kRepeat:
      SendNextPage();
      break;
    case RepeatPolicy::Action::kWait:
      break;
  }
}

void TransferEngine::AcceptPageAck(const uint8_t* reply) {
  const uint16_t page = PacketArgument(reply);
  if (!AwaitsAckFor(page)) return;
  if (PacketMac(reply) != target_mac_) return;
  if (PacketUnitId(reply) != target_unit_id_) return;
  if (std::memcmp(PacketPayload(reply), image_.image.data() + std::size_t{page} * PAGE_SIZE,
                  PAGE_SIZE) != 0) {
    return;
  }
  last_progress_time_.store(clock_.Now(), std::memory_order_relaxed);
  image_.page_state[page].store(PAGE_DONE, std::memory_order_relaxed);
  // The answered page was the one in flight (or nothing was sent yet): the next pending page
  // goes out now. An echo of a later pending page leaves the page in flight waiting; sending
  // it again here would be a repeat outside the repeat rule.
  if (page == in_flight_page_ || in_flight_page_ < 0) SendNextPage();
  sink_.PostMessage(net::WM_FILE_PROGRESS, 0, 0);
}

}  // namespace linkprobe::transfer
