// A plain HTTP GET for tests.
#include "tests/support/http.h"

#include <httplib.h>

namespace linkprobe::support {

// Makes one GET with a client of its own; a failed transfer gives nothing, while any HTTP status,
// 404 included, is an answer for the caller to judge.
std::optional<HttpAnswer> HttpGet(const std::string& host, uint16_t port, const std::string& path,
                                  std::chrono::seconds timeout) {
  httplib::Client client(host, port);
  client.set_connection_timeout(timeout);
  client.set_read_timeout(timeout);
  const auto res = client.Get(path);
  if (!res) return std::nullopt;
  return HttpAnswer{res->status, res->body};
}

}  // namespace linkprobe::support
