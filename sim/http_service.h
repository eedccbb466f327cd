// The web service of one simulated bridge: GET / serves the page that lies in its flash,
// GET /readCard answers with a sample card record.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
}

namespace linkprobe::sim {

struct HttpFaults;

// The bytes of a small real JPEG (8 x 10 pixels, grey) used as the card photo.
const std::vector<uint8_t>& SamplePhotoJpeg();

std::string Base64Encode(const std::vector<uint8_t>& bytes);

// The JSON body of a successful GET /readCard, with "errorMsg" when given.
std::string SampleCardJson(const std::optional<std::string>& error_msg);

class HttpService {
 public:
  // `page` returns the web page in flash, or nothing when the directory page is not valid.
  using PageSource = std::function<std::optional<std::string>()>;

  HttpService(PageSource page, const HttpFaults& faults);
  ~HttpService();
  HttpService(const HttpService&) = delete;
  HttpService& operator=(const HttpService&) = delete;

  // Whether this build can serve at all (the Windows build has no HTTP server library).
  static bool Available();

  // Binds `host`:`port` (0: any free port) and starts serving. False when it cannot bind.
  [[nodiscard]] bool Start(const std::string& host, uint16_t port);
  void Stop();
  uint16_t port() const { return port_; }

 private:
  // Waits `ms` or until Stop(); false when stopped.
  bool Delay(int ms);

  PageSource page_;
  int status_;
  bool not_json_;
  std::optional<std::string> error_msg_;
  int delay_ms_;
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  uint16_t port_ = 0;
  std::mutex mutex_;
  std::condition_variable stop_cv_;
  bool stopping_ = false;
};

}  // namespace linkprobe::sim
