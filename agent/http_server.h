// The agent's small HTTP/1.1 server: GET and HEAD only, one request per connection, on a
// thread of its own so that no client, however slow, holds up discovery. Every resource is
// bounded: the request head's size, the time a connection may take from accept to its last
// byte written, and the number of connections open at once (beyond it, new ones wait in the
// listen backlog until a slot frees).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

namespace linkprobe::agent {

struct HttpResponse {
  int status = 200;
  std::string content_type = "text/plain; charset=utf-8";
  std::string body;
};

struct HttpLimits {
  std::size_t max_request_bytes = 8192;
  std::chrono::milliseconds max_connection_time{5000};
  std::size_t max_connections = 32;
};

class HttpServer {
 public:
  // Called on the server thread with the request path (the query string cut off) for every
  // GET or HEAD; returns the full response (HEAD sends its head only).
  using Handler = std::function<HttpResponse(std::string_view path)>;

  HttpServer() = default;
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Binds `address`:`port` (IPv4; port 0 picks a free one), listens and starts the thread.
  [[nodiscard]] bool Start(const std::string& address, uint16_t port, Handler handler,
                           HttpLimits limits, std::string* error);
  void Stop();
  uint16_t port() const { return port_; }

 private:
  void Run();

  Handler handler_;
  HttpLimits limits_;
  int listen_fd_ = -1;
  int wake_fds_[2] = {-1, -1};
  uint16_t port_ = 0;
  std::thread thread_;
};

// The response to a request head: 400 when it is malformed, 405 for a method other than GET
// and HEAD, else the handler's answer. Returns the bytes to send.
std::string AnswerRequest(std::string_view head, const HttpServer::Handler& handler);

}  // namespace linkprobe::agent
