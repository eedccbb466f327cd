// Web service of a simulated bridge: its own accept loop and connection threads, each read
// and write bounded by the request's deadline and ended by a stop; cpp-httplib parses and
// routes the requests and writes the answers.
#include "sim/http_service.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <list>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "sim/simulator.h"

namespace linkprobe::sim {

const std::vector<uint8_t>& SamplePhotoJpeg() {
  // A baseline JPEG written by hand: one grey component, 8 x 10 pixels, quantisation all 1,
  // one-code Huffman tables (DC difference 0, AC end-of-block), two blocks of mid grey.
  static const std::vector<uint8_t> kJpeg = {
      0xFF, 0xD8,                                                        // SOI
      0xFF, 0xE0, 0x00, 0x10, 'J',  'F',  'I',  'F',  0x00, 0x01, 0x01,  // APP0 JFIF 1.1
      0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00,                          // aspect 1:1
      0xFF, 0xDB, 0x00, 0x43, 0x00,                                      // DQT table 0
      1,    1,    1,    1,    1,    1,    1,    1,    1,    1,    1,    1, 1, 1, 1, 1, 1,
      1,    1,    1,    1,    1,    1,    1,    1,    1,    1,    1,    1, 1, 1, 1, 1, 1,
      1,    1,    1,    1,    1,    1,    1,    1,    1,    1,    1,    1, 1, 1, 1, 1, 1,
      1,    1,    1,    1,    1,    1,    1,    1,    1,    1,    1,    1, 1,  // 64 entries
      0xFF, 0xC0, 0x00, 0x0B, 0x08, 0x00, 0x0A, 0x00, 0x08,                    // SOF0 8 bit, 10 x 8
      0x01, 0x01, 0x11, 0x00,                                                  // 1 component
      0xFF, 0xC4, 0x00, 0x14, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00,        // DHT DC 0
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,        // one code: 0
      0xFF, 0xC4, 0x00, 0x14, 0x10, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00,        // DHT AC 0
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,        // one code: EOB
      0xFF, 0xDA, 0x00, 0x08, 0x01, 0x01, 0x00, 0x00, 0x3F, 0x00,              // SOS
      0x0F,                                                                    // 00 00 + padding
      0xFF, 0xD9,                                                              // EOI
  };
  return kJpeg;
}

std::string Base64Encode(const std::vector<uint8_t>& bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const uint32_t v = (uint32_t{bytes[i]} << 16) | (uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    uint32_t v = uint32_t{bytes[i]} << 16;
    if (rest == 2) v |= uint32_t{bytes[i + 1]} << 8;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::string SampleCardJson(const std::optional<std::string>& error_msg) {
  nlohmann::ordered_json card;
  card["name"] = "张三";
  card["sex"] = "男";
  card["nation"] = "汉";
  card["birthDate"] = "19900101";
  card["address"] = "示例省示例市示例路1号";
  card["idNumber"] = "000000199001010000";
  card["issuingAuthority"] = "示例市公安局";
  card["validPeriod"] = "20200101-20400101";
  card["photo"] = Base64Encode(SamplePhotoJpeg());
  nlohmann::ordered_json body;
  body["resultContent"] = card;
  if (error_msg) body["errorMsg"] = *error_msg;
  return body.dump();
}

namespace {

using Clock = std::chrono::steady_clock;

// Requests one connection may carry, and how long it may stay idle between them.
constexpr int kKeepAliveSeconds = 1;
constexpr int kKeepAliveRequests = 20;
constexpr int kListenBacklog = 128;

// The library's request parsing, routing and answer writing, on a stream of this service's
// own: the library never sees the socket, its accept loop or its threads.
class Router final : public httplib::Server {
 public:
  bool Process(httplib::Stream& stream, bool close_connection, bool& connection_closed) {
    return process_request(stream, close_connection, connection_closed, nullptr);
  }
};

}  // namespace

struct HttpService::Impl {
  struct Connection {
    int fd = -1;
    Clock::time_point since;  // start of the current request (or of the connection)
    bool waiting_on_peer = false;
    bool evicted = false;
    bool finished = false;
    std::thread thread;
  };

  // One connection seen through a deadline: every read and write waits at most until it,
  // and not at all once the service stops.
  class ConnectionStream final : public httplib::Stream {
   public:
    ConnectionStream(Impl& service, Connection& connection)
        : service_(service), connection_(connection), fd_(connection.fd) {}

    void set_deadline(Clock::time_point deadline) { deadline_ = deadline; }
    bool expired() const { return expired_; }
    bool buffered() const { return pos_ < len_; }

    // Waits for `events` on the socket until the deadline; false on time-out, stop or error.
    bool WaitFor(short events) {
      for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now());
        if (left.count() <= 0) {
          expired_ = true;
          return false;
        }
        pollfd fds[2] = {{fd_, events, 0}, {service_.stop_fd, POLLIN, 0}};
        service_.SetWaiting(connection_, true);
        const int ready = poll(fds, 2, static_cast<int>(left.count()) + 1);
        service_.SetWaiting(connection_, false);
        if (ready < 0 && errno != EINTR) return false;
        if (ready <= 0) continue;
        if (fds[1].revents != 0) return false;
        if (fds[0].revents != 0) return true;
      }
    }

    bool is_readable() const override { return buffered(); }
    bool is_writable() const override { return !expired_ && Clock::now() < deadline_; }

    ssize_t read(char* ptr, size_t size) override {
      while (!buffered()) {
        if (!WaitFor(POLLIN)) return -1;
        const ssize_t n = recv(fd_, buffer_.data(), buffer_.size(), 0);
        if (n == 0) return 0;
        if (n < 0) {
          if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
          return -1;
        }
        pos_ = 0;
        len_ = static_cast<std::size_t>(n);
      }
      const std::size_t n = std::min(size, len_ - pos_);
      std::memcpy(ptr, buffer_.data() + pos_, n);
      pos_ += n;
      return static_cast<ssize_t>(n);
    }

    ssize_t write(const char* ptr, size_t size) override {
      for (;;) {
        const ssize_t n = send(fd_, ptr, size, MSG_NOSIGNAL);
        if (n >= 0) return n;
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return -1;
        if (!WaitFor(POLLOUT)) return -1;
      }
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override {
      sockaddr_in address{};
      socklen_t len = sizeof(address);
      if (getpeername(fd_, reinterpret_cast<sockaddr*>(&address), &len) == 0)
        Describe(address, ip, port);
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
      sockaddr_in address{};
      socklen_t len = sizeof(address);
      if (getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &len) == 0)
        Describe(address, ip, port);
    }
    socket_t socket() const override { return fd_; }

   private:
    static void Describe(const sockaddr_in& address, std::string& ip, int& port) {
      char text[INET_ADDRSTRLEN] = {};
      inet_ntop(AF_INET, &address.sin_addr, text, sizeof(text));
      ip = text;
      port = ntohs(address.sin_port);
    }

    Impl& service_;
    Connection& connection_;
    const int fd_;
    Clock::time_point deadline_;
    bool expired_ = false;
    std::array<char, 4096> buffer_{};
    std::size_t pos_ = 0;
    std::size_t len_ = 0;
  };

  PageSource page;
  HttpFaults faults;
  std::chrono::milliseconds deadline;
  Router router;
  int listen_fd = -1;
  int stop_fd = -1;  // an eventfd: once written, readable for every poll that includes it
  std::thread accept_thread;

  std::mutex mutex;  // everything below
  std::condition_variable stop_cv;
  bool stopping = false;
  std::list<Connection> connections;  // a list: an entry must not move while its thread runs

  void SetWaiting(Connection& connection, bool waiting) {
    std::lock_guard lock(mutex);
    connection.waiting_on_peer = waiting;
  }

  // Waits `ms` or until Stop(); false when stopped.
  bool Delay(int ms) {
    std::unique_lock lock(mutex);
    return !stop_cv.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stopping; });
  }

  void AcceptLoop() {
    for (;;) {
      pollfd fds[2] = {{listen_fd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
      if (poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents != 0) return;
      const int fd = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd >= 0) {
        Admit(fd);
      } else if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        // The connection stays queued and the listening socket readable: back off a little
        // instead of spinning, still ending at once on a stop.
        pollfd stop{stop_fd, POLLIN, 0};
        poll(&stop, 1, 100);
      }
    }
  }

  // Gives `fd` a thread of its own; at the cap, first closes the connection that has waited
  // longest on its client (none waiting: every one is busy answering, and `fd` is closed).
  void Admit(int fd) {
    std::lock_guard lock(mutex);
    std::size_t live = 0;
    Connection* oldest = nullptr;
    for (auto it = connections.begin(); it != connections.end();) {
      if (it->finished) {
        it->thread.join();
        it = connections.erase(it);
        continue;
      }
      if (!it->evicted) {
        ++live;
        if (it->waiting_on_peer && (oldest == nullptr || it->since < oldest->since)) {
          oldest = &*it;
        }
      }
      ++it;
    }
    if (live >= kHttpMaxConnections) {
      if (oldest == nullptr) {
        close(fd);
        return;
      }
      // Its thread's wait ends at once; the thread closes the descriptor.
      shutdown(oldest->fd, SHUT_RDWR);
      oldest->evicted = true;
    }
    Connection& connection = connections.emplace_back();
    connection.fd = fd;
    connection.since = Clock::now();
    connection.waiting_on_peer = true;  // nothing read yet: waiting for the request
    connection.thread = std::thread([this, &connection] { Serve(connection); });
  }

  void Serve(Connection& connection) {
    ConnectionStream stream(*this, connection);
    Clock::time_point start;
    {
      std::lock_guard lock(mutex);
      start = connection.since;
    }
    for (int n = 0; n < kKeepAliveRequests; ++n) {
      if (n > 0 && !stream.buffered()) {
        // Idle between requests: the next one has a second to begin.
        stream.set_deadline(Clock::now() + std::chrono::seconds(kKeepAliveSeconds));
        if (!stream.WaitFor(POLLIN)) break;
        start = Clock::now();
        std::lock_guard lock(mutex);
        connection.since = start;
      }
      stream.set_deadline(start + deadline);
      bool closed = false;
      const bool handled = router.Process(stream, n + 1 == kKeepAliveRequests, closed);
      // Past its deadline a connection ends, whatever the client sends next.
      if (!handled || closed || stream.expired()) break;
    }
    std::lock_guard lock(mutex);
    close(connection.fd);
    connection.fd = -1;
    connection.finished = true;
  }
};

bool HttpService::Available() {
  return true;
}

HttpService::HttpService(PageSource page, const HttpFaults& faults, int request_deadline_ms)
    : impl_(std::make_unique<Impl>()) {
  impl_->page = std::move(page);
  impl_->faults = faults;
  impl_->deadline = std::chrono::milliseconds(request_deadline_ms);
}

HttpService::~HttpService() {
  Stop();
}

bool HttpService::Start(const std::string& host, uint16_t port) {
  Impl& s = *impl_;
  Router& router = s.router;
  // The keep-alive header the library writes names the limits the connection loop keeps.
  router.set_keep_alive_timeout(kKeepAliveSeconds);
  router.set_keep_alive_max_count(kKeepAliveRequests);
  // Only GETs are served: a body announced with a request is read (and dropped) only up to
  // this, not to whatever length its header names.
  router.set_payload_max_length(8192);

  router.Get("/", [&s](const httplib::Request&, httplib::Response& res) {
    const std::optional<std::string> page = s.page();
    if (!page) {
      res.status = 404;
      res.set_content("no web page in flash\n", "text/plain; charset=utf-8");
      return;
    }
    res.set_content(*page, "text/html; charset=utf-8");
  });

  router.Get("/readCard", [&s](const httplib::Request&, httplib::Response& res) {
    const HttpFaults& f = s.faults;
    if (f.delay_ms > 0 && !s.Delay(f.delay_ms)) {
      res.status = 503;
      return;
    }
    if (f.status != 0) {
      res.status = f.status;
      res.set_content("simulated error " + std::to_string(f.status) + "\n",
                      "text/plain; charset=utf-8");
      return;
    }
    if (f.not_json) {
      res.set_content("<html><body>card reader busy</body></html>", "text/html; charset=utf-8");
      return;
    }
    res.set_content(SampleCardJson(f.error_msg), "application/json");
  });

  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(port);
  if (inet_pton(AF_INET, host.c_str(), &local.sin_addr) != 1) return false;
  s.listen_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  const int on = 1;
  if (s.listen_fd < 0 || setsockopt(s.listen_fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) != 0 ||
      bind(s.listen_fd, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0 ||
      listen(s.listen_fd, kListenBacklog) != 0) {
    Stop();
    return false;
  }
  socklen_t len = sizeof(local);
  getsockname(s.listen_fd, reinterpret_cast<sockaddr*>(&local), &len);
  port_ = ntohs(local.sin_port);
  s.stop_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (s.stop_fd < 0) {
    Stop();
    return false;
  }
  s.accept_thread = std::thread([&s] { s.AcceptLoop(); });
  return true;
}

void HttpService::Stop() {
  Impl& s = *impl_;
  {
    std::lock_guard lock(s.mutex);
    s.stopping = true;
  }
  s.stop_cv.notify_all();
  if (s.stop_fd >= 0) {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(s.stop_fd, &one, sizeof(one));
  }
  if (s.accept_thread.joinable()) s.accept_thread.join();
  // No admission runs any more; every connection's wait has ended or ends at its next poll.
  for (Impl::Connection& connection : s.connections) {
    if (connection.thread.joinable()) connection.thread.join();
  }
  s.connections.clear();
  if (s.listen_fd >= 0) close(s.listen_fd);
  if (s.stop_fd >= 0) close(s.stop_fd);
  s.listen_fd = -1;
  s.stop_fd = -1;
}

}  // namespace linkprobe::sim
