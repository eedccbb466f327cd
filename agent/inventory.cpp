// Discovery and presence for the agent, over the same network core as the other front ends.
#include "agent/inventory.h"

#include <algorithm>

#include "protocol/address_text.h"
#include "protocol/codepage.h"
#include "protocol/requests.h"

namespace linkprobe::agent {

// Hands every answer a device table takes in to the inventory, with the endpoint it came on.
class Inventory::Hook final : public net::DeviceTableObserver {
 public:
  Hook(Inventory& inventory, std::size_t core) : inventory_(inventory), core_(core) {}
  void RowAdded(int) override {}
  void ColumnChanged(int, int, const std::string&) override {}
  void AllRemoved() override {}
  void RowHeard(int row) override { inventory_.OnHeard(core_, row); }
  int RowToReplace() override { return inventory_.RowToReplace(core_); }

 private:
  Inventory& inventory_;
  std::size_t core_;
};

Inventory::Inventory(std::vector<net::EndpointChoice> endpoints, int max_devices)
    : endpoints_(std::move(endpoints)), presence_(static_cast<std::size_t>(max_devices)) {
  for (std::size_t i = 0; i < endpoints_.size(); ++i) {
    cores_.push_back(std::make_unique<net::NetCore>(endpoints_[i].config, sink_, key_));
    cores_[i]->table().SetCapacity(max_devices);
    hooks_.push_back(std::make_unique<Hook>(*this, i));
    cores_[i]->table().SetObserver(hooks_[i].get());
  }
}

Inventory::~Inventory() {
  Close();
}

bool Inventory::Open(std::string* error) {
  for (std::size_t i = 0; i < cores_.size(); ++i) {
    const net::OpenStatus status = cores_[i]->Open();
    open_ = true;
    const std::string where = endpoints_[i].label.empty() ? "" : " on " + endpoints_[i].label;
    if (status == net::OpenStatus::kInterfaceFailed) {
      *error = "cannot bind to network interface " + endpoints_[i].config.interface;
      return false;
    }
    if (status != net::OpenStatus::kOpen || cores_[i]->endpoint().local_port() == 0) {
      *error = "cannot open UDP port " + std::to_string(endpoints_[i].config.local_port) + where;
      return false;
    }
  }
  return true;
}

void Inventory::Close() {
  if (!open_) return;
  for (auto& core : cores_) core->Close();
  open_ = false;
}

void Inventory::Round() {
  for (auto& core : cores_) core->OnTimer(net::TIMER_DISCOVERY);
  ++rounds_;
  presence_.RoundStarted();
}

bool Inventory::Pump(std::chrono::milliseconds timeout) {
  auto message = sink_.Wait(timeout);
  if (!message) return false;
  // A bounded batch per call, so a flood of answers cannot keep the caller from its rounds.
  for (int taken = 0; message && taken < 256; ++taken) {
    for (std::size_t i = 0; i < cores_.size(); ++i) {
      if (message->message == net::WM_NET_REPLY) {
        cores_[i]->OnNetReply(*this);
      } else if (message->message == net::WM_REPLY_UNVERIFIED) {
        cores_[i]->OnReplyUnverified(message->wparam, message->lparam, *this);
      }
    }
    message = sink_.TryPop();
  }
  return true;
}

void Inventory::OnReplyEvent(const net::ReplyEvent& event) {
  if (event.outcome == net::ReplyOutcome::kUnverified) ++unverified_;
  if (!pending_) return;
  // Only a verified configuration answer from the device being read settles its read; a
  // refusal or a failed check proves nothing about who sent it and is left to the time-out.
  if (event.outcome == net::ReplyOutcome::kDone && event.config && event.mac &&
      *event.mac == pending_->mac) {
    const DeviceConfig& c = *event.config;
    DeviceView::Config view;
    view.mask = FormatIp(c.subnet_mask);
    view.gateway = FormatIp(c.gateway);
    view.target_ip = FormatIp(c.target_ip);
    view.mode = c.work_mode;
    view.port = c.service_port[0] | (c.service_port[1] << 8);
    view.target_port = c.target_port[0] | (c.target_port[1] << 8);
    configs_[pending_->mac] = view;
    EndRead(true);
  }
}

void Inventory::SetCredentials(std::optional<transfer::Credentials> credentials,
                               std::chrono::seconds read_interval) {
  credentials_ = std::move(credentials);
  read_interval_ = read_interval;
}

void Inventory::EndRead(bool ok) {
  (ok ? config_reads_ : config_read_failures_) += 1;
  pending_.reset();
  key_.Update({});  // no password stays in the key text between reads
}

void Inventory::ReadDue() {
  if (!credentials_) return;
  const Clock::time_point now = Clock::now();
  if (pending_) {
    if (now >= pending_->deadline) EndRead(false);
    return;
  }
  for (const net::PresenceRecord& r : presence_.records()) {
    if (!r.online()) continue;
    const std::string* password = credentials_->For(r.mac);
    const auto w = where_.find(r.mac);
    if (password == nullptr || w == where_.end()) continue;
    const auto last = read_at_.find(r.mac);
    if (last != read_at_.end() && now - last->second < read_interval_) continue;
    read_at_[r.mac] = now;
    key_.Update(ToDeviceBytes(*password));
    RequestBytes packet = ReadConfigRequest();
    if (cores_[w->second.core]->SendToDevice(w->second.row, packet.data()) < 0) {
      key_.Update({});
      continue;
    }
    pending_ = PendingRead{r.mac, now + std::chrono::seconds(3)};
    return;
  }
}

void Inventory::OnHeard(std::size_t core, int row) {
  const net::DeviceEntry& entry = cores_[core]->table().row(row);
  ++replies_;
  const bool known = presence_.Find(entry.device_mac) != nullptr;
  presence_.Heard(entry, Clock::now());
  if (presence_.Find(entry.device_mac) == nullptr) return;  // turned away
  where_[entry.device_mac] = {core, row};
  if (!known && where_.size() > presence_.records().size()) {
    // The newcomer took an offline device's place: forget where that one was.
    std::erase_if(where_, [&](const auto& w) { return presence_.Find(w.first) == nullptr; });
  }
}

int Inventory::RowToReplace(std::size_t core) {
  // The device of this endpoint that has been offline longest gives its row to the newcomer.
  const net::PresenceRecord* oldest = presence_.OldestOffline([&](const MacAddress& mac) {
    const auto w = where_.find(mac);
    return w != where_.end() && w->second.core == core;
  });
  if (oldest == nullptr) return -1;
  const MacAddress mac = oldest->mac;
  const int row = where_.at(mac).row;
  presence_.Forget(mac);
  where_.erase(mac);
  configs_.erase(mac);
  read_at_.erase(mac);
  return row;
}

double Inventory::Wall(Clock::time_point t) const {
  const auto wall = wall_start_ + std::chrono::duration_cast<std::chrono::system_clock::duration>(
                                      t - steady_start_);
  return std::chrono::duration<double>(wall.time_since_epoch()).count();
}

Snapshot Inventory::MakeSnapshot() const {
  Snapshot s;
  s.rounds = rounds_;
  s.replies = replies_;
  s.unverified = unverified_;
  s.turned_away = presence_.turned_away();
  for (const auto& core : cores_) s.turned_away += core->table().turned_away();
  s.started = Wall(steady_start_);
  s.config_reads = config_reads_;
  s.config_read_failures = config_read_failures_;
  auto macs = [](const std::vector<MacAddress>& list) {
    std::vector<std::string> out;
    for (const MacAddress& m : list) out.push_back(FormatMac(m));
    return out;
  };
  for (const net::PresenceRecord& r : presence_.records()) {
    const auto w = where_.find(r.mac);
    if (w == where_.end()) continue;
    const net::DeviceEntry& entry = cores_[w->second.core]->table().row(w->second.row);
    DeviceView d;
    d.mac = FormatMac(r.mac);
    d.unit_id = FormatMac(entry.unit_id);
    d.alias = FromDeviceBytes(r.alias_text);
    d.ip = r.ip_text;
    d.interface = endpoints_[w->second.core].label;
    if (entry.source.known()) d.sources.push_back(net::FormatSource(entry.source));
    for (const net::SourceAddress& a : entry.other_sources) {
      d.sources.push_back(net::FormatSource(a));
    }
    d.online = r.online();
    d.first_seen = Wall(r.first_seen);
    d.last_seen = Wall(r.last_seen);
    d.shared_ip = macs(presence_.SharingIp(r.mac));
    d.shared_alias = macs(presence_.SharingAlias(r.mac));
    if (const auto c = configs_.find(r.mac); c != configs_.end()) d.config = c->second;
    s.devices.push_back(std::move(d));
  }
  return s;
}

}  // namespace linkprobe::agent
