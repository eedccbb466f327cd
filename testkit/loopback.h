// The tool's endpoint on loopback, for tests that need no simulator process (and so build on
// Windows as well).
#pragma once

#include <cstdint>

#include "net/endpoint.h"

namespace linkprobe::support {

// The tool's endpoint on 127.0.0.1 with an ephemeral port, sending to 127.0.0.1:device_port.
net::EndpointConfig LoopbackEndpoint(uint16_t device_port);

}  // namespace linkprobe::support
