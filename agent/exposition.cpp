// The agent's answers. The metrics follow the exporter conventions: base units (seconds),
// "_total" only on counters, no timestamps, and labels whose values are bounded by the
// device table (at most 256 devices).
#include "agent/exposition.h"

#include <cmath>
#include <cstdio>
#include <ctime>

#include <prometheus/counter.h>
#include <prometheus/gauge.h>
#include <prometheus/registry.h>
#include <prometheus/text_serializer.h>
#include <nlohmann/json.hpp>

#include "linkprobe/version.h"

namespace linkprobe::agent {
namespace {

using json = nlohmann::ordered_json;

std::string Dump(const json& doc) {
  // Bytes that are no UTF-8 become U+FFFD rather than an exception.
  return doc.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
}

std::string Iso(double seconds) {
  const auto whole = static_cast<std::time_t>(std::floor(seconds));
  const int ms = static_cast<int>((seconds - std::floor(seconds)) * 1000.0);
  std::tm tm{};
  gmtime_r(&whole, &tm);
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, ms);
  return text;
}

json TextList(const std::vector<std::string>& texts) {
  json list = json::array();
  for (const std::string& t : texts) list.push_back(t);
  return list;
}

}  // namespace

std::string RenderMetrics(const Snapshot& s) {
  using prometheus::BuildCounter;
  using prometheus::BuildGauge;
  prometheus::Registry registry;
  auto& up = BuildGauge()
                 .Name("linkprobe_device_up")
                 .Help("Whether the bridge answered discovery in one of the last three rounds")
                 .Register(registry);
  auto& info = BuildGauge()
                   .Name("linkprobe_device_info")
                   .Help("Identity of a bridge heard in discovery; always 1")
                   .Register(registry);
  auto& last_seen = BuildGauge()
                        .Name("linkprobe_device_last_seen_seconds")
                        .Help("When the bridge last answered discovery, seconds since the epoch")
                        .Register(registry);
  auto& first_seen = BuildGauge()
                         .Name("linkprobe_device_first_seen_seconds")
                         .Help("When the bridge first answered discovery, seconds since the epoch")
                         .Register(registry);
  auto& shared_ip = BuildGauge()
                        .Name("linkprobe_device_shared_ip")
                        .Help("Number of other online bridges answering with the same IP address")
                        .Register(registry);
  auto& shared_alias = BuildGauge()
                           .Name("linkprobe_device_shared_alias")
                           .Help("Number of other online bridges with the same alias")
                           .Register(registry);
  auto& devices = BuildGauge()
                      .Name("linkprobe_devices")
                      .Help("Bridges known to the agent by state")
                      .Register(registry);
  double online = 0, offline = 0;
  for (const DeviceView& d : s.devices) {
    const prometheus::Labels id = {
        {"mac", d.mac}, {"alias", d.alias}, {"ip", d.ip}, {"interface", d.interface}};
    up.Add(id).Set(d.online ? 1 : 0);
    prometheus::Labels identity = {{"mac", d.mac},
                                   {"unit_id", d.unit_id},
                                   {"alias", d.alias},
                                   {"ip", d.ip},
                                   {"interface", d.interface}};
    if (d.config) {
      identity.emplace("mask", d.config->mask);
      identity.emplace("gateway", d.config->gateway);
      identity.emplace("work_mode", std::to_string(d.config->mode));
      identity.emplace("service_port", std::to_string(d.config->port));
      identity.emplace("target_ip", d.config->target_ip);
      identity.emplace("target_port", std::to_string(d.config->target_port));
    }
    info.Add(identity).Set(1);
    last_seen.Add({{"mac", d.mac}, {"interface", d.interface}}).Set(d.last_seen);
    first_seen.Add({{"mac", d.mac}, {"interface", d.interface}}).Set(d.first_seen);
    shared_ip.Add({{"mac", d.mac}, {"ip", d.ip}, {"interface", d.interface}})
        .Set(static_cast<double>(d.shared_ip.size()));
    shared_alias.Add({{"mac", d.mac}, {"alias", d.alias}, {"interface", d.interface}})
        .Set(static_cast<double>(d.shared_alias.size()));
    (d.online ? online : offline) += 1;
  }
  devices.Add({{"state", "online"}}).Set(online);
  devices.Add({{"state", "offline"}}).Set(offline);

  auto counter = [&](const char* name, const char* help, uint64_t value) {
    BuildCounter().Name(name).Help(help).Register(registry).Add({}).Increment(
        static_cast<double>(value));
  };
  counter("linkprobe_discovery_rounds_total", "Discovery rounds sent", s.rounds);
  counter("linkprobe_discovery_replies_total", "Discovery answers taken in", s.replies);
  counter("linkprobe_discovery_unverified_total", "Sealed answers that failed their check",
          s.unverified);
  counter("linkprobe_discovery_turned_away_total",
          "Answers from new bridges turned away because the device table was full", s.turned_away);
  counter("linkprobe_config_reads_total",
          "Configuration reads (with --credentials) that a verified answer settled",
          s.config_reads);
  counter("linkprobe_config_read_failures_total",
          "Configuration reads refused, unverifiable or unanswered", s.config_read_failures);
  BuildGauge()
      .Name("linkprobe_agent_build_info")
      .Help("The agent's version; always 1")
      .Register(registry)
      .Add({{"version", LINKPROBE_VERSION}})
      .Set(1);
  BuildGauge()
      .Name("linkprobe_agent_start_time_seconds")
      .Help("When the agent started, seconds since the epoch")
      .Register(registry)
      .Add({})
      .Set(s.started);
  return prometheus::TextSerializer().Serialize(registry.Collect());
}

std::string RenderServiceDiscovery(const Snapshot& s) {
  json groups = json::array();
  for (const DeviceView& d : s.devices) {
    if (!d.online) continue;
    json labels = json::object();
    labels["linkprobe_mac"] = d.mac;
    labels["linkprobe_alias"] = d.alias;
    labels["linkprobe_interface"] = d.interface;
    labels["linkprobe_port_assumed"] = d.config ? "false" : "true";
    const int port = d.config ? d.config->port : kAssumedServicePort;
    groups.push_back(
        {{"targets", json::array({d.ip + ":" + std::to_string(port)})}, {"labels", labels}});
  }
  return Dump(groups);
}

std::string RenderDevices(const Snapshot& s) {
  json doc = json::object();
  doc["ok"] = true;
  doc["devices"] = json::array();
  for (const DeviceView& d : s.devices) {
    json j;
    j["alias"] = d.alias;
    j["ip"] = d.ip;
    j["mac"] = d.mac;
    j["unit_id"] = d.unit_id;
    if (!d.interface.empty()) j["interface"] = d.interface;
    j["shared_ip"] = TextList(d.shared_ip);
    j["shared_alias"] = TextList(d.shared_alias);
    j["sources"] = TextList(d.sources);
    j["conflict"] = d.sources.size() > 1;
    j["online"] = d.online;
    j["first_seen"] = Iso(d.first_seen);
    j["last_seen"] = Iso(d.last_seen);
    if (d.config) {
      j["config"] = {{"mode", d.config->mode},           {"mask", d.config->mask},
                     {"gateway", d.config->gateway},     {"port", d.config->port},
                     {"target_ip", d.config->target_ip}, {"target_port", d.config->target_port}};
    }
    doc["devices"].push_back(std::move(j));
  }
  return Dump(doc);
}

}  // namespace linkprobe::agent
