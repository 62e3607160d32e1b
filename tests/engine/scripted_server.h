#pragma once
// A one-connection-at-a-time HTTP server on 127.0.0.1 whose answers a test writes by hand, for
// the server faults the devserver does not make on purpose (a wrong Content-Range, an If-Range
// that is not honoured). Each answer is sent whole and the connection closed.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace bwtest {

class ScriptedServer {
 public:
  // Gets the request's head (request line and headers) and its index, returns the raw answer.
  // Without a script the server listens and never answers: its connections just wait.
  using Script = std::function<std::string(const std::string& head, int index)>;

  explicit ScriptedServer(Script script) : script_(std::move(script)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 16) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
      return;
    port_ = ntohs(addr.sin_port);
    if (script_) thread_ = std::thread([this] { serve(); });
  }
  ~ScriptedServer() {
    ::shutdown(fd_, SHUT_RDWR);  // ends the accept below
    if (thread_.joinable()) thread_.join();
    ::close(fd_);
  }

  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  std::vector<std::string> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }

  // A whole answer: status line, the given header lines, Content-Length of `body` unless
  // `length` says otherwise, then `body`.
  static std::string answer(const std::string& status, const std::string& headers, const std::string& body,
                            long long length = -1) {
    return "HTTP/1.1 " + status +
           "\r\nContent-Length: " + std::to_string(length >= 0 ? length : static_cast<long long>(body.size())) +
           "\r\n" + headers + "Connection: close\r\n\r\n" + body;
  }

 private:
  void serve() {
    for (int index = 0;; ++index) {
      const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) return;
      std::string head;
      char buf[4096];
      while (head.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = ::recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        head.append(buf, static_cast<std::size_t>(n));
      }
      {
        std::lock_guard lock(mutex_);
        requests_.push_back(head);
      }
      const std::string out = script_(head, index);
      for (std::size_t sent = 0; sent < out.size();) {
        const ssize_t n = ::send(c, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
      }
      ::close(c);
    }
  }

  Script script_;
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::string> requests_;
};

}  // namespace bwtest
