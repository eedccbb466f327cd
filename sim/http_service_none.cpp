// The web service where the build has no HTTP server library (the Windows build): a
// service that is not available and never starts.
#include <string>

#include "sim/http_service.h"

// The server type the service holds; never made in this build.
namespace httplib {
class Server {};
}  // namespace httplib

namespace linkprobe::sim {

bool HttpService::Available() {
  return false;
}

HttpService::HttpService(PageSource page, const HttpFaults&)
    : page_(std::move(page)), status_(0), not_json_(false), delay_ms_(0) {}

HttpService::~HttpService() = default;

bool HttpService::Start(const std::string&, uint16_t) {
  return false;
}

void HttpService::Stop() {}

bool HttpService::Delay(int) {
  return false;
}

}  // namespace linkprobe::sim
