// A plain HTTP GET for tests that look at a bridge's web service.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace linkprobe::support {

struct HttpAnswer {
  int status = 0;
  std::string body;
};

// GET http://host:port/path; nothing when no answer came within `timeout` (connecting and
// reading each).
std::optional<HttpAnswer> HttpGet(const std::string& host, uint16_t port, const std::string& path,
                                  std::chrono::seconds timeout = std::chrono::seconds(5));

}  // namespace linkprobe::support
