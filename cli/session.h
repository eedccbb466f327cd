// The command line's window thread: one NetCore per chosen interface, all posting into one
// queue that this thread drains with deadlines, the once-a-second discovery while the device
// list is needed, and requests that wait for their answer.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/interfaces.h"
#include "cli/retransmission_timer.h"
#include "net/device_keys.h"
#include "net/message_sink.h"
#include "net/net_core.h"
#include "protocol/key_text.h"
#include "protocol/packet.h"

namespace linkprobe::cli {

using Clock = std::chrono::steady_clock;

// A device as discovery found it, with the endpoint it answered on.
struct FoundDevice {
  std::size_t core = 0;
  int row = -1;
  std::string interface;  // "" for the default endpoint
  net::DeviceEntry entry;
};

enum class Outcome {
  kDone,             // a verified answer from the device
  kRefused,          // command + 0xC0: the password may be wrong
  kUnverified,       // a sealed answer that failed its check: the password may be wrong
  kPasswordChanged,  // the unverifiable answer a password write gets under the new password
  kNoAnswer,
  kNotSent,  // the device is no longer in the table
};

struct RequestResult {
  Outcome outcome = Outcome::kNoAnswer;
  std::optional<DeviceConfig> config;  // for a read
  Clock::duration round_trip{};        // from the last send to the answer
  Clock::time_point sent_at{};         // the last send
  int repeats = 0;                     // copies sent after the first
};

// One request of a device's steps in a fleet run (Session::RunFleet).
struct StepRequest {
  std::array<uint8_t, PACKET_SIZE> packet{};  // command, argument and payload set; the rest zero
  bool expect_config = false;
  Clock::duration timeout{};
  // As Request's `resend_every`: only for requests that may be repeated safely.
  std::optional<Clock::duration> resend_every;
  PasswordKey key{};  // sealed under this key, and the device's answers opened under it
  // A page write: a verified answer settles it only when it acknowledges this very page (the
  // reply to its command with its page number and bytes), so that a late or repeated
  // acknowledgement of the page before can neither settle it nor start the next one.
  bool echoed = false;
  // When set, the request goes out again when this timer runs out (its floor, its round trips,
  // doubled on each repeat) instead of the device's request timer and `resend_every`; the
  // first repeat waits at least `first_repeat` after the first send.
  std::optional<RetransmissionTimer> timer;
  Clock::duration first_repeat{};
};

// What one device does in a fleet run: a chain of requests, each chosen once the one before
// it is settled.
class DeviceSteps {
 public:
  virtual ~DeviceSteps() = default;
  // The first request (`last` null), or the next one after `last` settled; nullopt: finished.
  virtual std::optional<StepRequest> Next(const RequestResult* last) = 0;
};

class Session final : private net::ReplyHandler {
 public:
  Session(std::vector<EndpointChoice> endpoints, const KeyText& key_text);
  ~Session() override;
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  std::size_t core_count() const { return cores_.size(); }
  // The interface of endpoint `i` ("" for the default endpoint), as FoundDevice names it.
  const std::string& interface_of(std::size_t i) const { return endpoints_[i].label; }
  net::NetCore& core(std::size_t i) { return *cores_[i]; }
  net::QueueSink& sink() { return sink_; }

  // At most `max_devices` devices in each endpoint's device table; before Open().
  void SetDeviceCapacity(int max_devices);
  // Opens every endpoint. False with a message when one could not bind its port.
  [[nodiscard]] bool Open(std::string* error);
  // Stops every receiver thread and closes the sockets; idempotent.
  void Close();

  // Broadcasts a discovery request now and every second after, dispatching answers, until
  // `done` holds or the deadline passes. `done` is evaluated at least every 50 ms.
  void Discover(Clock::time_point deadline, const std::function<bool()>& done);
  std::vector<FoundDevice> Devices() const;
  // Called each time the discovery request has just gone out on every endpoint, before any
  // of its answers is taken in (presence counts rounds by it); empty: nothing is called.
  void SetRoundListener(std::function<void()> listener) { round_listener_ = std::move(listener); }
  // Whether a full device table turned a discovery answer away: a device that answered may
  // be missing from Devices().
  bool TableFull() const;

  // Sends `packet` (command, argument and payload set; the rest zero) to the device and
  // waits for its answer until `timeout`. With `resend_every` the request goes out again while
  // no answer came (only for requests that may be repeated safely): when the session's
  // retransmission timer runs out, at least `resend_every` after the last copy, twice as
  // long after each repeat. Answers to requests that went out once set the timer.
  // A verified answer settles the request at once (so does the acknowledgement of a password
  // write, which its caller must prove with a sealed read). A refusal or an answer that fails
  // its check proves nothing about who sent it: it counts only from the address the device
  // answers discovery from, and only as the result at the time-out, so that the device's
  // verified answer outranks it for as long as the request waits.
  RequestResult Request(const FoundDevice& device, const uint8_t* packet, bool expect_config,
                        Clock::duration timeout,
                        std::optional<Clock::duration> resend_every = std::nullopt);

  // Runs the steps of `devices[i]` in `steps[i]`, with up to `window` devices in flight at a
  // time, started in the order given (a device named twice waits until its earlier entry is
  // finished). Each request is settled as Request settles one: its answers are matched to it
  // by endpoint, MAC and unit id; it goes out again only when its own retransmission timer
  // runs out (never in answer to a reply); it is sealed, and its answers opened, under its
  // own key.
  void RunFleet(const std::vector<FoundDevice>& devices, const std::vector<DeviceSteps*>& steps,
                std::size_t window);

  // Dispatches messages until `done` holds (true) or the deadline passes (false).
  bool Pump(Clock::time_point deadline, const std::function<bool()>& done);

  // WM_FILE_PROGRESS lParams received and not yet taken.
  std::vector<int64_t> TakeProgress();
  // Whether the current target refused a request or an answer failed its check since the
  // last call (used while a transfer runs, whose refusals reach the reply dispatch).
  struct Trouble {
    bool refused = false;
    bool unverified = false;
  };
  Trouble TakeTrouble(const FoundDevice& device);

 private:
  struct Event {
    std::size_t core = 0;   // the endpoint whose dispatch produced it
    net::ReplyEvent reply;  // without its `reply` pointer, which is gone after the dispatch
    // The verified reply's payload (all zero for an event without one): a page write's
    // acknowledgement echoes the page.
    std::array<uint8_t, PAYLOAD_SIZE> payload{};
  };
  // Whether `e` is the verified acknowledgement of `packet`: the reply to its command, with its
  // argument and payload.
  static bool Echoes(const Event& e, const uint8_t* packet);
  // Whether the event came from `device`: the endpoint it was found on and, for an answer
  // that failed its check, the MAC and unit id in that answer's header; for an unsealed
  // refusal or a failed check also the address the device answers discovery from. Anything
  // else on the segment (another device, another tool's device, a forged datagram from
  // elsewhere) cannot settle or spoil a request.
  static bool From(const Event& e, const FoundDevice& device);
  // The same for a fleet run, where events of every device come through: the MAC and unit id
  // of the answer's header must be the device's as well.
  static bool FromInFleet(const Event& e, const FoundDevice& device);

  void Dispatch(const net::Message& message);
  void OnReplyEvent(const net::ReplyEvent& event) override;

  std::vector<EndpointChoice> endpoints_;
  net::QueueSink sink_;
  net::DeviceKeys device_keys_;  // before cores_: their endpoints hold a pointer to it
  std::vector<std::unique_ptr<net::NetCore>> cores_;
  bool open_ = false;

  bool discovering_ = false;
  Clock::time_point next_discovery_{};
  std::function<void()> round_listener_;

  // Filled by the reply dispatch.
  std::size_t dispatch_core_ = 0;
  std::vector<Event> events_;
  std::vector<int64_t> progress_;

  // The round trips of this session's requests. Before any is known a request waits 1 s
  // for its answer, as the devices' slowest answers (a configuration write) need; never more
  // than 2 s between two copies, so that a few fit in the default 3 s wait.
  RetransmissionTimer request_timer_{std::chrono::milliseconds(1), std::chrono::seconds(1),
                                     std::chrono::seconds(2)};
};

}  // namespace linkprobe::cli
