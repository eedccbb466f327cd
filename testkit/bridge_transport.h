// Simulated bridges inside the test's own process, on the endpoint's in-process transport:
// what the endpoint sends reaches every bridge at once, as a broadcast on a quiet segment
// would, and each answer is delivered back from the bridge's own address. No socket, no
// thread of its own and no timing: a bridge answers on the thread that sent the request.
#pragma once

#include <cstddef>
#include <mutex>
#include <vector>

#include "sim/bridge.h"
#include "testkit/in_process_transport.h"

namespace linkprobe::support {

class BridgeTransport {
 public:
  explicit BridgeTransport(const std::vector<sim::BridgeSetup>& setups);
  BridgeTransport(const BridgeTransport&) = delete;
  BridgeTransport& operator=(const BridgeTransport&) = delete;

  // What the endpoint is given (NetCore's or Endpoint's transport argument).
  InProcessTransport& transport() { return transport_; }

  // Bridge `index` answers from 192.0.2.(index + 1):DEVICE_PORT (a documentation range;
  // nothing here leaves the process).
  static net::SourceAddress BridgeAddress(std::size_t index);
  std::size_t bridge_count() const { return bridges_.size(); }
  // Each answer is delivered this many times (at least once), as a device that answers
  // twice or a segment that duplicates would. Set before the endpoint opens.
  void SetCopiesPerAnswer(int copies) { copies_ = copies < 1 ? 1 : copies; }
  sim::BridgeState State(std::size_t index) const;

 private:
  void Answer(const SentDatagram& request);

  InProcessTransport transport_;
  mutable std::mutex mutex_;
  std::vector<sim::Bridge> bridges_;  // guarded by mutex_
  int copies_ = 1;
};

}  // namespace linkprobe::support
