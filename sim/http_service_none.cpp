// The web service where the build has no HTTP server library (the Windows build): a
// service that is not available and never starts.
#include <string>

#include "sim/http_service.h"

namespace linkprobe::sim {

struct HttpService::Impl {};

bool HttpService::Available() {
  return false;
}

HttpService::HttpService(PageSource, const HttpFaults&, int) {}

HttpService::~HttpService() = default;

bool HttpService::Start(const std::string&, uint16_t) {
  return false;
}

void HttpService::Stop() {}

}  // namespace linkprobe::sim
