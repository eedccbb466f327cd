// The web service of one simulated bridge: GET / serves the page that lies in its flash,
// GET /readCard answers with a sample card record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace linkprobe::sim {

struct HttpFaults;

// The bytes of a small real JPEG (8 x 10 pixels, grey) used as the card photo.
const std::vector<uint8_t>& SamplePhotoJpeg();

std::string Base64Encode(const std::vector<uint8_t>& bytes);

// The JSON body of a successful GET /readCard, with "errorMsg" when given.
std::string SampleCardJson(const std::optional<std::string>& error_msg);

// At most this many connections are served at once by one bridge; a newcomer past it closes
// the connection that has waited longest on its client, so idle or trickling clients cannot
// lock others out.
inline constexpr std::size_t kHttpMaxConnections = 64;

class HttpService {
 public:
  // `page` returns the web page in flash, or nothing when the directory page is not valid.
  using PageSource = std::function<std::optional<std::string>()>;

  // `request_deadline_ms`: how long one request may take, from its first byte (or the
  // connection's start) until the last byte of its answer is sent; a client that trickles
  // its request or reads the answer slowly loses the connection then.
  HttpService(PageSource page, const HttpFaults& faults, int request_deadline_ms);
  ~HttpService();
  HttpService(const HttpService&) = delete;
  HttpService& operator=(const HttpService&) = delete;

  // Whether this build can serve at all (the Windows build has no HTTP server library).
  static bool Available();

  // Binds `host`:`port` (0: any free port) and starts serving. False when it cannot bind.
  [[nodiscard]] bool Start(const std::string& host, uint16_t port);
  // Ends every connection at once, whatever its client does, and waits for its threads.
  void Stop();
  uint16_t port() const { return port_; }

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
  uint16_t port_ = 0;
};

}  // namespace linkprobe::sim
