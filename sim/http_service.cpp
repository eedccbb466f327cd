// Web service of a simulated bridge over cpp-httplib.
#include "sim/http_service.h"

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <list>
#include <mutex>
#include <nlohmann/json.hpp>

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

// Runs each connection on a thread of its own, at most kMaxConnections at once. cpp-httplib's
// fixed pool lets a few clients that trickle a byte now and then hold every worker (each
// read succeeds before the read time-out); here they hold only their own thread, and the
// accept loop waits (the kernel's backlog holds newcomers) only once the cap is reached.
class ConnectionThreads final : public httplib::TaskQueue {
 public:
  static constexpr std::size_t kMaxConnections = 64;

  ~ConnectionThreads() override { shutdown(); }

  void enqueue(std::function<void()> fn) override {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [this] { return active_ < kMaxConnections; });
    Reap();
    ++active_;
    threads_.emplace_back();
    Worker& worker = threads_.back();
    worker.thread = std::thread([this, fn = std::move(fn), &worker] {
      fn();
      std::lock_guard done(mutex_);
      worker.finished = true;
      --active_;
      cv_.notify_all();
    });
  }

  void shutdown() override {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [this] { return active_ == 0; });
    Reap();
  }

 private:
  struct Worker {
    std::thread thread;
    bool finished = false;
  };

  // Joins the threads that are done; called with the lock held.
  void Reap() {
    for (auto it = threads_.begin(); it != threads_.end();) {
      if (it->finished) {
        it->thread.join();
        it = threads_.erase(it);
      } else {
        ++it;
      }
    }
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  std::size_t active_ = 0;
  std::list<Worker> threads_;  // a list: a worker's entry must not move while it runs
};

}  // namespace

bool HttpService::Available() {
  return true;
}

HttpService::HttpService(PageSource page, const HttpFaults& faults)
    : page_(std::move(page)),
      status_(faults.status),
      not_json_(faults.not_json),
      error_msg_(faults.error_msg),
      delay_ms_(faults.delay_ms) {}

HttpService::~HttpService() {
  Stop();
}

bool HttpService::Delay(int ms) {
  std::unique_lock lock(mutex_);
  return !stop_cv_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stopping_; });
}

bool HttpService::Start(const std::string& host, uint16_t port) {
  server_ = std::make_unique<httplib::Server>();
  // A thread per connection while it lasts, none when idle, so a fleet needs no standing
  // pool; time-outs and a keep-alive limit end connections that stall or linger.
  server_->new_task_queue = [] { return new ConnectionThreads(); };
  server_->set_read_timeout(5, 0);
  server_->set_write_timeout(5, 0);
  server_->set_keep_alive_timeout(1);
  server_->set_keep_alive_max_count(20);

  server_->Get("/", [this](const httplib::Request&, httplib::Response& res) {
    const std::optional<std::string> page = page_();
    if (!page) {
      res.status = 404;
      res.set_content("no web page in flash\n", "text/plain; charset=utf-8");
      return;
    }
    res.set_content(*page, "text/html; charset=utf-8");
  });

  server_->Get("/readCard", [this](const httplib::Request&, httplib::Response& res) {
    if (delay_ms_ > 0 && !Delay(delay_ms_)) {
      res.status = 503;
      return;
    }
    if (status_ != 0) {
      res.status = status_;
      res.set_content("simulated error " + std::to_string(status_) + "\n",
                      "text/plain; charset=utf-8");
      return;
    }
    if (not_json_) {
      res.set_content("<html><body>card reader busy</body></html>", "text/html; charset=utf-8");
      return;
    }
    res.set_content(SampleCardJson(error_msg_), "application/json");
  });

  int bound = 0;
  if (port == 0) {
    bound = server_->bind_to_any_port(host);
    if (bound <= 0) return false;
  } else {
    if (!server_->bind_to_port(host, port)) return false;
    bound = port;
  }
  port_ = static_cast<uint16_t>(bound);
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // stop() is a no-op until the accept loop runs, so do not return before it does.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!server_->is_running() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return server_->is_running();
}

void HttpService::Stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  stop_cv_.notify_all();
  if (server_) server_->stop();
  if (thread_.joinable()) thread_.join();
}

}  // namespace linkprobe::sim
