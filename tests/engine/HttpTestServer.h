/*
 * Lets a test see what an HTTP client sends and choose the answer, over a real loopback socket.
 * The constructor binds, listens and starts a thread, so the port and URL can be used as soon as
 * it returns. For each connection that thread reads one whole request, records it under a mutex
 * and then asks the handler for the reply; the handler thus runs off the test's thread and must
 * guard what it shares with it. The destructor signals through a pipe and joins before it closes
 * the descriptors, which the thread uses until then.
 */
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

/// A tiny HTTP/1.1 server on 127.0.0.1 (ephemeral port) for tests: one connection at a time,
/// each answered by `handler` and closed. Stops and joins on destruction.
class HttpTestServer {
 public:
  struct Request {
    std::string method;
    std::string path;
    // Without the request line, and with the letter case as sent.
    std::string headers;  // raw header block
    std::string body;
  };
  struct Reply {
    int status = 200;
    std::string reason = "OK";
    std::string body;
    std::string content_type = "text/plain";
  };
  using Handler = std::function<Reply(const Request&)>;

  explicit HttpTestServer(Handler handler) : handler_(std::move(handler)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int yes = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system pick a free port; getsockname then reads back which one it was.
    address.sin_port = 0;
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_, 16);
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    ::pipe(stop_pipe_);
    // Started last, because the thread uses the listener and the stop pipe straight away.
    thread_ = std::thread([this] { Serve(); });
  }

  ~HttpTestServer() {
    char byte = 1;
    (void)!::write(stop_pipe_[1], &byte, 1);
    thread_.join();
    ::close(listener_);
    ::close(stop_pipe_[0]);
    ::close(stop_pipe_[1]);
  }

  [[nodiscard]] std::uint16_t port() const { return port_; }
  [[nodiscard]] std::string Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  // Hands out a copy made under the lock, since the server thread may append while the caller is
  // still reading.
  [[nodiscard]] std::vector<Request> Received() {
    std::lock_guard lock(mutex_);
    return received_;
  }

  /// A loopback port with nothing listening on it (bound, then closed).
  static std::uint16_t ClosedPort() {
    int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(probe);
    return ntohs(address.sin_port);
  }

 private:
  void Serve() {
    for (;;) {
      // Watching the pipe along with the listener lets the destructor end a thread that is waiting
      // for a connection.
      pollfd fds[2] = {{listener_, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
      // A timeout does not end the server; it merely polls again.
      if (::poll(fds, 2, 5000) <= 0) continue;
      // Looked at before the listener, so a connection that is pending when the stop arrives is
      // not served.
      if (fds[1].revents != 0) return;
      int client = ::accept(listener_, nullptr, nullptr);
      if (client < 0) continue;
      Handle(client);
      ::close(client);
    }
  }

  void Handle(int client) {
    std::string data;
    char buffer[4096];
    std::size_t header_end = std::string::npos;
    std::size_t content_length = 0;
    for (;;) {
      pollfd fd{client, POLLIN, 0};
      // A client that stays silent for five seconds, or closes before its request is complete,
      // gets no reply and does not appear in Received().
      if (::poll(&fd, 1, 5000) <= 0) return;
      ssize_t got = ::read(client, buffer, sizeof buffer);
      if (got <= 0) return;
      data.append(buffer, static_cast<std::size_t>(got));
      if (header_end == std::string::npos) {
        // Searches all the data so far, because the blank line may be split between two reads.
        header_end = data.find("\r\n\r\n");
        if (header_end != std::string::npos) {
          auto at = Lower(data.substr(0, header_end)).find("content-length:");
          // 15 is the length of "content-length:". Lowering keeps every position, so the offset
          // also fits the original data. stoul skips the space and stops at the line end:
          // "Content-Length: 12" gives 12. Without the header the length stays 0.
          if (at != std::string::npos) content_length = std::stoul(data.substr(at + 15));
        }
      }
      // The 4 covers the blank line's "\r\n\r\n": with the headers ending at 100 and a body of 12
      // bytes, the request is complete at 116.
      if (header_end != std::string::npos && data.size() >= header_end + 4 + content_length) break;
    }
    Request request;
    auto line_end = data.find("\r\n");
    auto first_space = data.find(' ');
    auto second_space = data.find(' ', first_space + 1);
    request.method = data.substr(0, first_space);
    // For "GET /a HTTP/1.1" the spaces are at 3 and 6, so this takes 2 characters from position 4:
    // "/a".
    request.path = data.substr(first_space + 1, second_space - first_space - 1);
    request.headers = data.substr(line_end + 2, header_end - line_end - 2);
    request.body = data.substr(header_end + 4, content_length);
    {
      // Recorded before the reply is sent, so a test that has its answer also finds the request.
      // The lock is released before the handler runs.
      std::lock_guard lock(mutex_);
      received_.push_back(request);
    }
    Reply reply = handler_(request);
    std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " " + reply.reason + "\r\n" +
                      "Content-Type: " + reply.content_type + "\r\n" +
                      "Content-Length: " + std::to_string(reply.body.size()) + "\r\nConnection: close\r\n\r\n" +
                      reply.body;
    std::size_t sent = 0;
    while (sent < out.size()) {
      // One write may take only part of the data, so the loop goes on from what was sent.
      ssize_t wrote = ::write(client, out.data() + sent, out.size() - sent);
      if (wrote <= 0) return;
      sent += static_cast<std::size_t>(wrote);
    }
  }

  static std::string Lower(std::string text) {
    // The cast is needed because tolower is undefined for negative values, which a plain char can
    // hold.
    for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
  }

  Handler handler_;
  int listener_ = -1;
  int stop_pipe_[2] = {-1, -1};
  std::uint16_t port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<Request> received_;
};
