// linkprobe-agent: discovers the bridges of the segment every --interval seconds and serves
// what it knows over HTTP (/metrics, /sd, /devices, /healthz). A request is answered from the
// last snapshot of the inventory: no scrape ever sends a datagram. SIGHUP rereads the
// configuration file; SIGINT and SIGTERM end the agent.
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>

#include <CLI/CLI.hpp>

#include "agent/exposition.h"
#include "agent/http_server.h"
#include "agent/inventory.h"
#include "agent/settings.h"
#include "linkprobe/version.h"
#include "net/pacer.h"
#include "platform/stop_signal.h"

namespace linkprobe::agent {
namespace {

using Clock = std::chrono::steady_clock;

volatile sig_atomic_t g_reload = 0;

extern "C" void OnReloadSignal(int) {
  g_reload = 1;
}

// SIGHUP rereads the configuration file (SIGINT and SIGTERM stop the agent through the
// platform's stop latch); SIGPIPE is ignored, as a client may go away in mid-answer.
void InstallReloadSignal() {
  struct sigaction sa {};
  sigemptyset(&sa.sa_mask);
  sa.sa_handler = OnReloadSignal;
  sigaction(SIGHUP, &sa, nullptr);
  sa.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &sa, nullptr);
}

void Log(const std::string& text) {
  std::fprintf(stderr, "linkprobe-agent: %s\n", text.c_str());
  std::fflush(stderr);
}

// The snapshot the HTTP thread answers from, replaced whole by the discovery loop, and each
// endpoint's answer made from it at most once: between two rounds every scrape of an
// unchanged inventory gets the same bytes without rendering them again.
class Published {
 public:
  void Set(Snapshot s) {
    auto next = std::make_shared<const Snapshot>(std::move(s));
    std::lock_guard lock(mutex_);
    current_ = std::move(next);
    for (auto& answer : answers_) answer.reset();
  }
  HttpResponse Answer(std::string_view path) const {
    int which = 0;
    if (path == "/metrics") {
      which = 0;
    } else if (path == "/sd") {
      which = 1;
    } else if (path == "/devices") {
      which = 2;
    } else if (path == "/healthz") {
      return {200, "text/plain; charset=utf-8", "ok\n"};
    } else {
      return {404, "text/plain; charset=utf-8", "not found\n"};
    }
    std::shared_ptr<const Snapshot> snapshot;
    {
      std::lock_guard lock(mutex_);
      if (answers_[which]) return *answers_[which];
      snapshot = current_;
    }
    // Rendered outside the lock, so the discovery loop never waits for a scrape.
    HttpResponse r = which == 0 ? HttpResponse{200, "text/plain; version=0.0.4; charset=utf-8",
                                               RenderMetrics(*snapshot)}
                     : which == 1
                         ? HttpResponse{200, "application/json", RenderServiceDiscovery(*snapshot)}
                         : HttpResponse{200, "application/json", RenderDevices(*snapshot)};
    std::lock_guard lock(mutex_);
    if (current_ == snapshot) answers_[which] = std::make_shared<const HttpResponse>(r);
    return r;
  }

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<const Snapshot> current_ = std::make_shared<const Snapshot>();
  mutable std::shared_ptr<const HttpResponse> answers_[3];
};

// The credentials file's passwords (nullopt without one); false with a reason when it is
// refused. The reason never quotes the file.
bool LoadCredentialsOf(const Settings& s, std::optional<transfer::Credentials>* out,
                       std::string* error) {
  out->reset();
  if (s.credentials_file.empty()) return true;
  transfer::Credentials credentials;
  if (!transfer::LoadCredentials(s.credentials_file, &credentials, error)) return false;
  *out = std::move(credentials);
  return true;
}

std::unique_ptr<Inventory> OpenInventory(const Settings& s, std::string* error) {
  std::optional<transfer::Credentials> credentials;
  if (!LoadCredentialsOf(s, &credentials, error)) return nullptr;
  std::vector<net::EndpointChoice> endpoints;
  if (!net::ChooseEndpoints(s.addressing, net::ListInterfaces(), &endpoints, error)) {
    return nullptr;
  }
  auto inventory = std::make_unique<Inventory>(std::move(endpoints), s.max_devices);
  if (!inventory->Open(error)) return nullptr;
  inventory->SetCredentials(std::move(credentials), std::chrono::seconds(s.read_interval_seconds));
  return inventory;
}

std::unique_ptr<HttpServer> OpenServer(const Settings& s, const Published& published,
                                       std::string* error) {
  auto server = std::make_unique<HttpServer>();
  auto handler = [&published](std::string_view path) { return published.Answer(path); };
  if (!server->Start(s.listen_address, s.listen_port, handler, HttpLimits{}, error)) {
    return nullptr;
  }
  return server;
}

void Announce(const Settings& s, const HttpServer& server) {
  std::printf("listening http %s:%u\n", s.listen_address.c_str(), server.port());
  std::fflush(stdout);
}

class Agent {
 public:
  Agent(std::string config_path, Assignments command_line, const platform::StopSignal& stop)
      : config_path_(std::move(config_path)), command_line_(std::move(command_line)), stop_(stop) {}

  int Run() {
    Assignments file;
    std::string error;
    if (!config_path_.empty() && !ReadConfigFile(config_path_, &file, &error)) {
      Log(error);
      return 2;
    }
    std::optional<transfer::Credentials> credentials;
    if (!Resolve(file, command_line_, &settings_, &error) ||
        !LoadCredentialsOf(settings_, &credentials, &error)) {
      Log(error);
      return 2;
    }
    net::ProcessPacer().SetRate(settings_.rate);
    inventory_ = OpenInventory(settings_, &error);
    if (!inventory_) {
      Log(error);
      return 1;
    }
    server_ = OpenServer(settings_, published_, &error);
    if (!server_) {
      Log(error);
      return 1;
    }
    Announce(settings_, *server_);
    Loop();
    server_->Stop();
    if (inventory_) inventory_->Close();
    return given_up_ ? 1 : 0;
  }

 private:
  void Loop() {
    Clock::time_point next_round = Clock::now();
    Clock::time_point last_publish{};
    bool dirty = true;
    while (stop_.received() == 0 && !given_up_) {
      if (g_reload != 0) {
        g_reload = 0;
        Reload();
        if (given_up_) break;  // no endpoints left to discover on
        dirty = true;
      }
      const Clock::time_point now = Clock::now();
      const auto interval = std::chrono::seconds(settings_.interval_seconds);
      if (now >= next_round) {
        inventory_->Round();
        next_round += interval;
        if (next_round <= now) next_round = now + interval;
        dirty = true;
      }
      // Answers come in bursts: the snapshot is made at most ten times a second.
      if (dirty && now - last_publish >= std::chrono::milliseconds(100)) {
        published_.Set(inventory_->MakeSnapshot());
        last_publish = now;
        dirty = false;
      }
      const auto wait = std::min<Clock::duration>(next_round - now, std::chrono::milliseconds(100));
      inventory_->ReadDue();
      if (inventory_->Pump(std::chrono::ceil<std::chrono::milliseconds>(wait))) dirty = true;
    }
  }

  // Rereads the configuration file. A file that cannot be read or is refused, or settings
  // that cannot be opened, leave the running configuration in place and say why.
  void Reload() {
    if (config_path_.empty()) {
      Log("SIGHUP: no configuration file to reread");
      return;
    }
    Assignments file;
    Settings next;
    std::string error;
    std::optional<transfer::Credentials> credentials;
    if (!ReadConfigFile(config_path_, &file, &error) ||
        !Resolve(file, command_line_, &next, &error) ||
        !LoadCredentialsOf(next, &credentials, &error)) {
      Log("keeping the running configuration: " + error);
      return;
    }
    if (!next.SameListen(settings_)) {
      auto server = OpenServer(next, published_, &error);
      if (!server) {
        Log("keeping the running configuration: " + error);
        return;
      }
      server_->Stop();
      server_ = std::move(server);
      Announce(next, *server_);
    }
    if (!next.SameEndpoints(settings_)) {
      // The old endpoints close first: the new ones may want the same local port.
      inventory_->Close();
      auto inventory = OpenInventory(next, &error);
      if (!inventory) {
        Log("keeping the running addressing: " + error);
        next.addressing = settings_.addressing;
        std::string again;
        inventory_ = OpenInventory(settings_, &again);
        if (!inventory_) {
          Log("cannot reopen the running addressing: " + again);
          given_up_ = true;
          return;
        }
      } else {
        inventory_ = std::move(inventory);
      }
    }
    inventory_->SetCredentials(std::move(credentials),
                               std::chrono::seconds(next.read_interval_seconds));
    if (next.rate != settings_.rate) net::ProcessPacer().SetRate(next.rate);
    settings_ = next;
    Log("configuration reread: interval " + std::to_string(settings_.interval_seconds) + " s");
  }

  const std::string config_path_;
  const Assignments command_line_;
  const platform::StopSignal& stop_;
  bool given_up_ = false;  // the running addressing could not be reopened
  Settings settings_;
  Published published_;
  std::unique_ptr<Inventory> inventory_;
  std::unique_ptr<HttpServer> server_;
};

}  // namespace
}  // namespace linkprobe::agent

int main(int argc, char** argv) {
  using namespace linkprobe::agent;
  CLI::App app{"Discovers the card-reader bridges of the segment and serves them to Prometheus"};
  app.set_version_flag("--version", "linkprobe-agent " LINKPROBE_VERSION);
  std::string config;
  app.add_option("--config", config,
                 "configuration file (key = value lines), reread on SIGHUP; the command line "
                 "overrides it");
  Assignments given;
  std::map<std::string, std::string> values;
  const char* keys[][2] = {
      {"listen", "ADDR:PORT to serve HTTP on (default 127.0.0.1:19510)"},
      {"interval", "seconds between discovery rounds (1..3600, default 10)"},
      {"interface", "discover on this network interface only"},
      {"broadcast", "address discovery is sent to"},
      {"device-port", "UDP port of the bridges (default 50000)"},
      {"local-port", "UDP port the agent sends from (0 picks a free one)"},
      {"credentials",
       "file of passwords per device (MAC or *, then the password; mode 0600): "
       "configurations are read and served, never the passwords"},
      {"read-interval", "seconds between configuration reads of one device (default 3600)"},
      {"max-devices",
       "keep at most N devices (1..1048576, default 65536); further ones are "
       "counted as turned away"},
      {"rate",
       "send at most this many datagrams a second, spread evenly (1..100000, default 200: "
       "every request is a broadcast each bridge of the segment takes in)"}};
  for (const auto& [key, help] : keys) app.add_option(std::string("--") + key, values[key], help);
  bool all_interfaces = false;
  app.add_flag("--all-interfaces", all_interfaces,
               "discover on every interface that is up and has an IPv4 broadcast address");
  CLI11_PARSE(app, argc, argv);
  for (const auto& [key, help] : keys) {
    if (app.count(std::string("--") + key) > 0) given.emplace_back(key, values[key]);
  }
  if (all_interfaces) given.emplace_back("all-interfaces", "true");
  const linkprobe::platform::StopSignal stop;
  InstallReloadSignal();
  return Agent(config, given, stop).Run();
}
