// The receiver thread's view of the file transfer engine. The endpoint calls these on its
// own thread; until an engine is attached they do nothing.
#pragma once

#include <cstdint>

namespace linkprobe::net {

class TransferHooks {
 public:
  virtual ~TransferHooks() = default;
  // Top of every receive pass, before the wait: first send, repeats, time-out.
  virtual void TransferTick() = 0;
  // Whether a transfer runs now (acquire load of transfer_active).
  virtual bool TransferActive() const = 0;
  // A verified 0x85 reply that arrived while a transfer runs; it belongs to the engine.
  virtual void AcceptPageAck(const uint8_t* reply) = 0;
  // How long the next pass may wait for a datagram, at most the loop's 50 ms. The repeat
  // rule runs once per pass, so a policy that repeats sooner than the next datagram would
  // arrive needs shorter passes.
  virtual int ReceiveWaitMs() const { return 50; }
};

}  // namespace linkprobe::net
