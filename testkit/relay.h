// A relay on loopback between the tool and a simulator, for tests that need to see, hold,
// drop or add datagrams on the way: `on_request` sees each datagram from the tool and
// `on_reply` each one from the simulator; each returns whether it is passed on, and may send
// datagrams of its own to the tool, either from the device's address or from another host's.
// Hooks run on the relay's thread, one datagram at a time, so a hook may block to hold the
// exchange (the relay forwards nothing meanwhile).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/datagram_socket.h"

namespace linkprobe::support {

class Relay {
 public:
  using Bytes = std::vector<uint8_t>;
  using Hook = std::function<bool(const Bytes& datagram, Relay& relay)>;

  // Binds its sockets on loopback and starts the thread; port() is 0 when a bind failed.
  Relay(uint16_t sim_port, Hook on_request, Hook on_reply = {});
  ~Relay();  // stops the thread, then closes the sockets
  Relay(const Relay&) = delete;
  Relay& operator=(const Relay&) = delete;

  // Where the tool sends, and where the device's answers come from.
  uint16_t port() const { return port_; }
  // The other host's address and the device's, as the tool prints them.
  std::string elsewhere() const;
  std::string device() const;

  // Relay thread only (from a hook): a whole packet to the tool.
  void FromDevice(const uint8_t* data) { Send(front_, data); }
  void FromElsewhere(const uint8_t* data) { Send(elsewhere_, data); }

  // Datagrams the hooks sent of their own.
  int injected() const { return injected_.load(); }

 private:
  void Send(int32_t socket, const uint8_t* data);
  void Run();

  const uint16_t sim_port_;
  Hook on_request_, on_reply_;
  int32_t front_ = -1, back_ = -1, elsewhere_ = -1;
  uint16_t port_ = 0;
  platform::DatagramPeer tool_{};  // relay thread only
  std::atomic<bool> stop_{false};
  std::atomic<int> injected_{0};
  std::thread thread_;
};

}  // namespace linkprobe::support
