// The tool's endpoint on loopback.
#include "testkit/loopback.h"

namespace linkprobe::support {

net::EndpointConfig LoopbackEndpoint(uint16_t device_port) {
  net::EndpointConfig config;
  config.bind_address = "127.0.0.1";
  config.local_port = 0;
  config.destination = "127.0.0.1";
  config.device_port = device_port;
  return config;
}

}  // namespace linkprobe::support
