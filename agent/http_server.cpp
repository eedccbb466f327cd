// One poll loop over the listening socket, a wake-up pipe and at most max_connections
// connections, each reading its request head into a bounded buffer, then writing its answer.
#include "agent/http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace linkprobe::agent {
namespace {

using Clock = std::chrono::steady_clock;

const char* Reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 400:
      return "Bad Request";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 408:
      return "Request Timeout";
    case 431:
      return "Request Header Fields Too Large";
    case 503:
      return "Service Unavailable";
  }
  return "Error";
}

std::string Format(const HttpResponse& r, bool head_only, bool allow_header = false) {
  std::string out = "HTTP/1.1 " + std::to_string(r.status) + " " + Reason(r.status) + "\r\n";
  out += "Content-Type: " + r.content_type + "\r\n";
  out += "Content-Length: " + std::to_string(r.body.size()) + "\r\n";
  if (allow_header) out += "Allow: GET, HEAD\r\n";
  out += "Connection: close\r\n\r\n";
  if (!head_only) out += r.body;
  return out;
}

HttpResponse Plain(int status, std::string body) {
  return {status, "text/plain; charset=utf-8", std::move(body)};
}

struct Connection {
  int fd = -1;
  Clock::time_point deadline;
  std::string in;
  std::string out;
  std::size_t written = 0;
  bool answering = false;
};

}  // namespace

std::string AnswerRequest(std::string_view head, const HttpServer::Handler& handler) {
  const std::size_t line_end = head.find("\r\n");
  const std::string_view line = head.substr(0, line_end);
  const std::size_t sp1 = line.find(' ');
  const std::size_t sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
  if (sp2 == std::string_view::npos || line.substr(sp2 + 1).substr(0, 5) != "HTTP/") {
    return Format(Plain(400, "bad request\n"), false);
  }
  const std::string_view method = line.substr(0, sp1);
  std::string_view path = line.substr(sp1 + 1, sp2 - sp1 - 1);
  if (method != "GET" && method != "HEAD") {
    return Format(Plain(405, "only GET and HEAD\n"), false, true);
  }
  if (path.empty() || path[0] != '/') return Format(Plain(400, "bad request\n"), false);
  path = path.substr(0, path.find('?'));
  return Format(handler(path), method == "HEAD");
}

HttpServer::~HttpServer() {
  Stop();
}

bool HttpServer::Start(const std::string& address, uint16_t port, Handler handler,
                       HttpLimits limits, std::string* error) {
  handler_ = std::move(handler);
  limits_ = limits;
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  if (inet_pton(AF_INET, address.c_str(), &sa.sin_addr) != 1) {
    *error = "--listen: \"" + address + "\" is no IPv4 address";
    return false;
  }
  // No SO_REUSEADDR: the port is the agent's alone while it runs.
  listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (listen_fd_ < 0 || bind(listen_fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
      listen(listen_fd_, 64) != 0) {
    *error =
        "cannot listen on " + address + ":" + std::to_string(port) + ": " + std::strerror(errno);
    Stop();
    return false;
  }
  socklen_t len = sizeof sa;
  getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&sa), &len);
  port_ = ntohs(sa.sin_port);
  if (pipe2(wake_fds_, O_CLOEXEC | O_NONBLOCK) != 0) {
    *error = std::string("cannot make a pipe: ") + std::strerror(errno);
    Stop();
    return false;
  }
  thread_ = std::thread([this] { Run(); });
  return true;
}

void HttpServer::Stop() {
  if (thread_.joinable()) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = write(wake_fds_[1], &byte, 1);
    thread_.join();
  }
  for (int& fd : {std::ref(listen_fd_), std::ref(wake_fds_[0]), std::ref(wake_fds_[1])}) {
    if (fd >= 0) close(fd);
    fd = -1;
  }
}

void HttpServer::Run() {
  std::vector<Connection> conns;
  std::vector<pollfd> fds;
  char buffer[4096];
  for (;;) {
    const Clock::time_point now = Clock::now();
    // Connections past their time are dropped unanswered.
    std::erase_if(conns, [&](Connection& c) {
      if (now < c.deadline) return false;
      close(c.fd);
      return true;
    });
    fds.clear();
    fds.push_back({wake_fds_[0], POLLIN, 0});
    const bool room = conns.size() < limits_.max_connections;
    fds.push_back({room ? listen_fd_ : -1, POLLIN, 0});
    Clock::time_point wake = now + std::chrono::seconds(1);
    for (const Connection& c : conns) {
      fds.push_back({c.fd, static_cast<short>(c.answering ? POLLOUT : POLLIN), 0});
      wake = std::min(wake, c.deadline);
    }
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(wake - now).count();
    if (poll(fds.data(), fds.size(), static_cast<int>(std::max<long long>(wait, 0))) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[0].revents != 0) return;  // Stop
    for (std::size_t i = 0; i < conns.size(); ++i) {
      Connection& c = conns[i];
      const short ev = fds[i + 2].revents;
      if (ev == 0) continue;
      bool done = false;
      if (!c.answering) {
        const ssize_t n = recv(c.fd, buffer, sizeof buffer, 0);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
          done = true;
        } else if (n > 0) {
          // At most max_request_bytes + one buffer's worth is ever held.
          c.in.append(buffer, static_cast<std::size_t>(n));
          const std::size_t end = c.in.find("\r\n\r\n");
          if (end != std::string::npos && end + 4 <= limits_.max_request_bytes) {
            c.out = AnswerRequest(std::string_view(c.in).substr(0, end + 2), handler_);
            c.answering = true;
          } else if (c.in.size() >= limits_.max_request_bytes) {
            c.out = Format(Plain(431, "request too large\n"), false);
            c.answering = true;
          }
        }
      } else {
        const ssize_t n =
            send(c.fd, c.out.data() + c.written, c.out.size() - c.written, MSG_NOSIGNAL);
        if (n > 0) c.written += static_cast<std::size_t>(n);
        if (n < 0 && errno != EAGAIN && errno != EINTR) done = true;
        if (c.written == c.out.size()) {
          shutdown(c.fd, SHUT_WR);
          done = true;
        }
      }
      if (done) {
        close(c.fd);
        c.fd = -1;
      }
    }
    std::erase_if(conns, [](const Connection& c) { return c.fd < 0; });
    if (room && (fds[1].revents & POLLIN) != 0) {
      // Takes what the backlog holds, up to the limit.
      while (conns.size() < limits_.max_connections) {
        const int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) break;
        conns.push_back({fd, Clock::now() + limits_.max_connection_time, {}, {}, 0, false});
      }
    }
  }
}

}  // namespace linkprobe::agent
