// The command line's message loop over the shared network core.
#include "cli/session.h"

#include <algorithm>
#include <array>
#include <cstring>

#include <utility>

namespace linkprobe::cli {
namespace {

constexpr auto kDiscoveryPeriod = std::chrono::milliseconds(1000);
constexpr auto kMaxWait = std::chrono::milliseconds(50);

// Where the answers to one request stand.
struct Settling {
  std::optional<Outcome> outcome;
  // A refusal or a failed check from the device's address: the result only if nothing
  // verified comes before the time-out.
  std::optional<Outcome> provisional;
  std::optional<DeviceConfig> config;
};

// Takes one event from the request's device into `s`.
void Weigh(const net::ReplyEvent& reply, bool expect_config, bool password_write, Settling& s) {
  switch (reply.outcome) {
    case net::ReplyOutcome::kPasswordChanged:
      if (password_write) {
        s.outcome = Outcome::kPasswordChanged;
      } else {
        s.provisional = Outcome::kUnverified;
      }
      break;
    case net::ReplyOutcome::kUnverified:
      s.provisional = Outcome::kUnverified;
      break;
    case net::ReplyOutcome::kRefused:
      s.provisional = Outcome::kRefused;
      break;
    case net::ReplyOutcome::kDone:
      // A late answer to an earlier request must not settle this one: a read needs the
      // record, and any other request must not take a record's answer.
      if (expect_config == reply.config.has_value()) {
        s.config = reply.config;
        s.outcome = Outcome::kDone;
      }
      break;
  }
}

bool IsPasswordWrite(const uint8_t* packet) {
  return PacketCommand(packet) == CMD_WRITE_PAGE && PacketArgument(packet) == PAGE_PASSWORD;
}

}  // namespace

Session::Session(std::vector<EndpointChoice> endpoints, const KeyText& key_text)
    : endpoints_(std::move(endpoints)) {
  for (const EndpointChoice& e : endpoints_) {
    cores_.push_back(std::make_unique<net::NetCore>(e.config, sink_, key_text));
    cores_.back()->endpoint().SetDeviceKeys(&device_keys_);
  }
}

Session::~Session() {
  Close();
}

bool Session::Open(std::string* error) {
  for (std::size_t i = 0; i < cores_.size(); ++i) {
    net::Endpoint& endpoint = cores_[i]->endpoint();
    const net::OpenStatus status = cores_[i]->Open();
    open_ = true;
    const std::string where = endpoints_[i].label.empty() ? "" : " on " + endpoints_[i].label;
    if (status == net::OpenStatus::kInterfaceFailed) {
      *error = "cannot bind to network interface " + endpoints_[i].config.interface;
      return false;
    }
    if (status != net::OpenStatus::kOpen || endpoint.local_port() == 0) {
      *error = "cannot open UDP port " + std::to_string(endpoints_[i].config.local_port) + where +
               " (in use? --local-port 0 picks a free one)";
      return false;
    }
  }
  return true;
}

void Session::Close() {
  if (!open_) return;
  for (auto& core : cores_) core->Close();
  open_ = false;
}

bool Session::Pump(Clock::time_point deadline, const std::function<bool()>& done) {
  while (!done()) {
    Clock::time_point now = Clock::now();
    if (discovering_ && now >= next_discovery_) {
      for (auto& core : cores_) core->OnTimer(net::TIMER_DISCOVERY);
      if (round_listener_) round_listener_();
      next_discovery_ += kDiscoveryPeriod;
      if (next_discovery_ <= now) next_discovery_ = now + kDiscoveryPeriod;
    }
    if (now >= deadline) return false;
    Clock::time_point wake = std::min(deadline, now + kMaxWait);
    if (discovering_) wake = std::min(wake, next_discovery_);
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(wake - now);
    if (auto message = sink_.Wait(wait)) Dispatch(*message);
  }
  return true;
}

void Session::Dispatch(const net::Message& message) {
  switch (message.message) {
    case net::WM_NET_REPLY:
      // One queue serves every endpoint, so each wake-up drains all of their slots.
      for (std::size_t i = 0; i < cores_.size(); ++i) {
        dispatch_core_ = i;
        cores_[i]->OnNetReply(*this);
      }
      break;
    case net::WM_REPLY_UNVERIFIED:
      // One queue serves every endpoint: each one's gathered notices are taken.
      for (std::size_t i = 0; i < cores_.size(); ++i) {
        dispatch_core_ = i;
        cores_[i]->OnReplyUnverified(message.wparam, message.lparam, *this);
      }
      break;
    case net::WM_FILE_PROGRESS:
      progress_.push_back(message.lparam);
      break;
    default:
      break;
  }
}

bool Session::From(const Event& e, const FoundDevice& device) {
  if (e.core != device.core) return false;
  // The reply dispatch passes only the current target's replies, and a verified answer
  // proves itself wherever it comes from.
  if (e.reply.outcome == net::ReplyOutcome::kDone) return true;
  // Anybody can send what is not sealed (or does not open): it counts only from where the
  // device answers discovery.
  if (device.entry.source.known() && e.reply.source != device.entry.source) return false;
  if (e.reply.outcome == net::ReplyOutcome::kRefused) return true;
  return e.reply.mac == device.entry.device_mac && e.reply.unit_id == device.entry.unit_id;
}

void Session::OnReplyEvent(const net::ReplyEvent& event) {
  Event e{dispatch_core_, event, {}};
  if (event.reply != nullptr)
    std::memcpy(e.payload.data(), PacketPayload(event.reply), PAYLOAD_SIZE);
  e.reply.reply = nullptr;
  events_.push_back(e);
}

bool Session::Echoes(const Event& e, const uint8_t* packet) {
  return e.reply.outcome == net::ReplyOutcome::kDone &&
         e.reply.command == (PacketCommand(packet) | REPLY_FLAG) &&
         e.reply.argument == PacketArgument(packet) &&
         std::memcmp(e.payload.data(), PacketPayload(packet), PAYLOAD_SIZE) == 0;
}

void Session::Discover(Clock::time_point deadline, const std::function<bool()>& done) {
  discovering_ = true;
  next_discovery_ = Clock::now();
  Pump(deadline, done);
  discovering_ = false;
}

std::vector<FoundDevice> Session::Devices() const {
  std::vector<FoundDevice> out;
  for (std::size_t i = 0; i < cores_.size(); ++i) {
    const net::DeviceTable& table = cores_[i]->table();
    for (int row = 0; row < table.device_count(); ++row) {
      out.push_back({i, row, endpoints_[i].label, table.row(row)});
    }
  }
  return out;
}

bool Session::TableFull() const {
  for (const auto& core : cores_) {
    if (core->table().turned_away() > 0) return true;
  }
  return false;
}

void Session::SetDeviceCapacity(int max_devices) {
  for (auto& core : cores_) core->table().SetCapacity(max_devices);
}

RequestResult Session::Request(const FoundDevice& device, const uint8_t* packet, bool expect_config,
                               Clock::duration timeout,
                               std::optional<Clock::duration> resend_every) {
  RequestResult result;
  net::NetCore& core = *cores_[device.core];
  const Clock::time_point deadline = Clock::now() + timeout;
  events_.clear();

  auto send = [&] {
    std::array<uint8_t, PACKET_SIZE> copy;  // sending seals in place
    std::memcpy(copy.data(), packet, PACKET_SIZE);
    return core.SendToDevice(device.row, copy.data());
  };
  Clock::time_point sent_at = Clock::now();
  if (send() < 0 && core.table().device_count() <= device.row) {
    result.outcome = Outcome::kNotSent;
    return result;
  }

  const bool password_write = IsPasswordWrite(packet);
  Settling settling;
  auto settled = [&] {
    for (const Event& e : events_) {
      if (!From(e, device)) continue;
      Weigh(e.reply, expect_config, password_write, settling);
      if (settling.outcome) break;
    }
    events_.clear();
    return settling.outcome.has_value();
  };

  while (true) {
    Clock::time_point wake = deadline;
    if (resend_every) {
      wake = std::min(wake,
                      sent_at + std::max(*resend_every, request_timer_.Interval(result.repeats)));
    }
    if (Pump(wake, settled)) break;
    if (Clock::now() >= deadline) break;
    sent_at = Clock::now();
    ++result.repeats;
    send();
  }
  result.sent_at = sent_at;
  result.round_trip = Clock::now() - sent_at;
  // Only a request that went out once measures a round trip: an answer to a repeated one
  // may answer either copy.
  if (settling.outcome == Outcome::kDone && result.repeats == 0) {
    request_timer_.Sample(result.round_trip);
  }
  result.config = settling.config;
  result.outcome = settling.outcome.value_or(settling.provisional.value_or(Outcome::kNoAnswer));
  return result;
}

bool Session::FromInFleet(const Event& e, const FoundDevice& device) {
  if (e.core != device.core || !e.reply.mac || !e.reply.unit_id) return false;
  if (*e.reply.mac != device.entry.device_mac || *e.reply.unit_id != device.entry.unit_id) {
    return false;
  }
  if (e.reply.outcome == net::ReplyOutcome::kDone) return true;
  return !device.entry.source.known() || e.reply.source == device.entry.source;
}

void Session::RunFleet(const std::vector<FoundDevice>& devices,
                       const std::vector<DeviceSteps*>& steps, std::size_t window) {
  struct Flight {
    std::size_t index = 0;  // into devices
    StepRequest step;
    bool password_write = false;
    Clock::time_point deadline{};
    Clock::time_point sent_at{};
    int repeats = 0;
    Settling settling;
  };
  if (window == 0) window = 1;
  // Each device's own timer, started from what this session has measured so far.
  std::vector<std::optional<RetransmissionTimer>> timers(devices.size());
  std::vector<Flight> flying;
  std::size_t next = 0;

  auto send = [&](Flight& f) {
    const FoundDevice& d = devices[f.index];
    std::array<uint8_t, PACKET_SIZE> copy = f.step.packet;  // sending seals in place
    device_keys_.Set(d.entry.device_mac, f.step.key);
    f.sent_at = Clock::now();
    return cores_[d.core]->SendToDevice(d.row, copy.data(), f.step.key);
  };
  // Starts the device's next request after `last`; a device whose row is gone settles at once.
  auto advance = [&](std::size_t index, const RequestResult* last) {
    std::optional<StepRequest> step = steps[index]->Next(last);
    while (step) {
      Flight f;
      f.index = index;
      f.step = *step;
      f.password_write = IsPasswordWrite(f.step.packet.data());
      f.deadline = Clock::now() + f.step.timeout;
      const FoundDevice& d = devices[index];
      if (send(f) >= 0 || cores_[d.core]->table().device_count() > d.row) {
        flying.push_back(std::move(f));
        return;
      }
      RequestResult gone;
      gone.outcome = Outcome::kNotSent;
      step = steps[index]->Next(&gone);
    }
  };
  // When the flight's next copy is due, if it may be repeated at all.
  auto resend_at = [&](const Flight& f) -> std::optional<Clock::time_point> {
    if (f.step.timer) {
      Clock::duration wait = f.step.timer->Interval(f.repeats);
      if (f.repeats == 0) wait = std::max(wait, f.step.first_repeat);
      return f.sent_at + wait;
    }
    if (!f.step.resend_every) return std::nullopt;
    return f.sent_at + std::max(*f.step.resend_every, timers[f.index]->Interval(f.repeats));
  };
  auto busy = [&](const MacAddress& mac) {
    for (const Flight& f : flying) {
      if (devices[f.index].entry.device_mac == mac) return true;
    }
    return false;
  };
  auto settled = [&] {
    bool any = false;
    for (const Event& e : events_) {
      for (Flight& f : flying) {
        if (f.settling.outcome || !FromInFleet(e, devices[f.index])) continue;
        if (f.step.echoed && e.reply.outcome == net::ReplyOutcome::kDone &&
            !Echoes(e, f.step.packet.data())) {
          continue;
        }
        Weigh(e.reply, f.step.expect_config, f.password_write, f.settling);
        any = any || f.settling.outcome.has_value();
      }
    }
    events_.clear();
    return any;
  };

  for (auto& core : cores_) core->SetAnyTarget(true);
  events_.clear();
  while (next < devices.size() || !flying.empty()) {
    while (flying.size() < window && next < devices.size() &&
           !busy(devices[next].entry.device_mac)) {
      if (!timers[next]) timers[next] = request_timer_;
      advance(next++, nullptr);
    }
    if (flying.empty()) continue;

    Clock::time_point wake = Clock::time_point::max();
    for (const Flight& f : flying) {
      wake = std::min(wake, f.deadline);
      if (const auto at = resend_at(f)) wake = std::min(wake, *at);
    }
    Pump(wake, settled);

    // Settled or timed out requests leave the window (their devices go on with their next
    // step); the others go out again when their own timer has run out.
    const Clock::time_point now = Clock::now();
    std::vector<Flight> still;
    std::vector<std::pair<std::size_t, RequestResult>> finished;
    for (Flight& f : flying) {
      if (f.settling.outcome || now >= f.deadline) {
        RequestResult r;
        r.sent_at = f.sent_at;
        r.round_trip = now - f.sent_at;
        r.repeats = f.repeats;
        r.config = f.settling.config;
        r.outcome =
            f.settling.outcome.value_or(f.settling.provisional.value_or(Outcome::kNoAnswer));
        if (f.settling.outcome == Outcome::kDone && f.repeats == 0) {
          timers[f.index]->Sample(r.round_trip);
          request_timer_.Sample(r.round_trip);
        }
        finished.emplace_back(f.index, std::move(r));
        continue;
      }
      if (const auto at = resend_at(f); at && now >= *at) {
        ++f.repeats;
        send(f);
      }
      still.push_back(std::move(f));
    }
    flying = std::move(still);
    for (const auto& [index, result] : finished) advance(index, &result);
  }
  for (auto& core : cores_) core->SetAnyTarget(false);
  device_keys_.Clear();
}

std::vector<int64_t> Session::TakeProgress() {
  return std::exchange(progress_, {});
}

Session::Trouble Session::TakeTrouble(const FoundDevice& device) {
  Trouble t;
  for (const Event& e : events_) {
    if (!From(e, device)) continue;
    if (e.reply.outcome == net::ReplyOutcome::kUnverified ||
        e.reply.outcome == net::ReplyOutcome::kPasswordChanged) {
      t.unverified = true;
    }
    if (e.reply.outcome == net::ReplyOutcome::kRefused) t.refused = true;
  }
  events_.clear();
  return t;
}

}  // namespace linkprobe::cli
