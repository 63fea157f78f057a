#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "ClosedPort.h"

/// A tiny HTTP/1.1 server on 127.0.0.1 (ephemeral port) for tests: one connection at a time,
/// each answered by `handler` and closed; over TLS when given a certificate. Stops and joins on
/// destruction.
class HttpTestServer {
 public:
  struct Request {
    std::string method;
    std::string path;
    // Without the request line, and with the letter case as sent.
    std::string headers;  // raw header block
    std::string body;
  };

  /// One accepted connection, for a reply that plays a misbehaving peer. Every wait is bounded.
  class Connection {
   public:
    /// Sends `bytes`; false when the client has gone.
    bool Write(std::string_view bytes) {
      while (!bytes.empty()) {
        const int wrote = ssl_ != nullptr ? SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size()))
                                          : static_cast<int>(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL));
        if (wrote <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(wrote));
      }
      return true;
    }
    /// Waits up to `limit` for the client to close the connection (or the server to stop); true
    /// when it did.
    bool WaitForClose(std::chrono::milliseconds limit) {
      const auto deadline = std::chrono::steady_clock::now() + limit;
      for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd fds[2] = {{fd_, POLLIN, 0}, {stop_, POLLIN, 0}};
        if (::poll(fds, 2, static_cast<int>(left.count())) <= 0) continue;
        if (fds[1].revents != 0) return true;
        char byte = 0;
        if (::recv(fd_, &byte, 1, MSG_PEEK) <= 0) return true;
        // The client sent more (TLS records, a second request): take it and keep waiting.
        char sink[4096];
        if (Read(sink, sizeof sink) <= 0) return true;
      }
    }

   private:
    friend class HttpTestServer;
    Connection(int fd, SSL* ssl, int stop) : fd_(fd), ssl_(ssl), stop_(stop) {}
    // Reads what arrives within five seconds; 0 or less when the client is gone or silent.
    long Read(char* buffer, std::size_t size) {
      if (ssl_ == nullptr || SSL_pending(ssl_) == 0) {
        pollfd fd{fd_, POLLIN, 0};
        if (::poll(&fd, 1, 5000) <= 0) return -1;
      }
      return ssl_ != nullptr ? SSL_read(ssl_, buffer, static_cast<int>(size)) : ::read(fd_, buffer, size);
    }
    int fd_;
    SSL* ssl_;
    int stop_;
  };

  struct Reply {
    int status = 200;
    std::string reason = "OK";
    std::string body;
    std::string content_type = "text/plain";
    /// More header lines, each ending in "\r\n" (a redirect's "Location: ...\r\n").
    std::string extra_headers;
    /// When set, plays the answer itself on the connection in place of the reply above.
    std::function<void(Connection&)> script;
  };
  using Handler = std::function<Reply(const Request&)>;

  /// A server certificate chain and its key, as PEM text.
  struct Tls {
    std::string certificateChainPem;
    std::string privateKeyPem;
  };

  explicit HttpTestServer(Handler handler, std::optional<Tls> tls = std::nullopt) : handler_(std::move(handler)) {
    if (tls) tls_ = MakeContext(*tls);
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int yes = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_, 16);
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    ::pipe(stop_pipe_);
    thread_ = std::thread([this] { Serve(); });
  }

  ~HttpTestServer() {
    char byte = 1;
    (void)!::write(stop_pipe_[1], &byte, 1);
    thread_.join();
    ::close(listener_);
    ::close(stop_pipe_[0]);
    ::close(stop_pipe_[1]);
    if (tls_ != nullptr) SSL_CTX_free(tls_);
  }

  [[nodiscard]] std::uint16_t port() const { return port_; }
  [[nodiscard]] std::string Url(const std::string& path) const {
    return std::string(tls_ != nullptr ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + path;
  }
  // Hands out a copy made under the lock, since the server thread may append while the caller is
  // still reading.
  [[nodiscard]] std::vector<Request> Received() {
    std::lock_guard lock(mutex_);
    return received_;
  }

  // Replies that play a misbehaving peer; each waits at most ten seconds for the client to leave.

  static Reply Play(std::function<void(Connection&)> script) {
    Reply reply;
    reply.script = std::move(script);
    return reply;
  }
  /// Takes the request and never answers.
  static Reply SaysNothing() {
    return Play([](Connection& connection) { connection.WaitForClose(std::chrono::seconds(10)); });
  }
  /// Writes `head`, then `piece` up to `times` times while the client takes them, then waits.
  static Reply Streams(std::string head, std::string piece, int times) {
    return Play([head = std::move(head), piece = std::move(piece), times](Connection& connection) {
      if (!connection.Write(head)) return;
      for (int i = 0; i < times; ++i) {
        if (!connection.Write(piece)) return;
      }
      connection.WaitForClose(std::chrono::seconds(10));
    });
  }
  /// Answers 200 with a body of 1000 bytes, of which it sends one byte per `interval` (at most 200).
  static Reply SendsAByteEvery(std::chrono::milliseconds interval) {
    return Play([interval](Connection& connection) {
      if (!connection.Write("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n")) return;
      for (int i = 0; i < 200 && !connection.WaitForClose(interval); ++i) {
        if (!connection.Write(" ")) return;
      }
    });
  }

  /// A loopback port with nothing listening on it.
  static std::uint16_t ClosedPort() { return Korvel::Testing::ClosedLoopbackPort(); }

 private:
  static SSL_CTX* MakeContext(const Tls& tls) {
    SSL_CTX* context = SSL_CTX_new(TLS_server_method());
    BIO* chain = BIO_new_mem_buf(tls.certificateChainPem.data(), static_cast<int>(tls.certificateChainPem.size()));
    bool ok = context != nullptr && chain != nullptr;
    if (X509* leaf = ok ? PEM_read_bio_X509(chain, nullptr, nullptr, nullptr) : nullptr) {
      ok = SSL_CTX_use_certificate(context, leaf) == 1;
      X509_free(leaf);
      while (X509* issuer = PEM_read_bio_X509(chain, nullptr, nullptr, nullptr)) {
        ok = ok && SSL_CTX_add_extra_chain_cert(context, issuer) == 1;  // the context owns it now
      }
      ERR_clear_error();  // the end of the chain reads as an error
    } else {
      ok = false;
    }
    BIO_free(chain);
    BIO* keyText = BIO_new_mem_buf(tls.privateKeyPem.data(), static_cast<int>(tls.privateKeyPem.size()));
    EVP_PKEY* key = keyText != nullptr ? PEM_read_bio_PrivateKey(keyText, nullptr, nullptr, nullptr) : nullptr;
    ok = ok && key != nullptr && SSL_CTX_use_PrivateKey(context, key) == 1;
    EVP_PKEY_free(key);
    BIO_free(keyText);
    if (!ok) {
      SSL_CTX_free(context);
      throw std::runtime_error("HttpTestServer: the TLS identity cannot be used");
    }
    return context;
  }

  void Serve() {
    for (;;) {
      pollfd fds[2] = {{listener_, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
      if (::poll(fds, 2, 5000) <= 0) continue;
      if (fds[1].revents != 0) return;
      int client = ::accept(listener_, nullptr, nullptr);
      if (client < 0) continue;
      SSL* ssl = nullptr;
      if (tls_ != nullptr) {
        timeval limit{5, 0};  // a client that never finishes its handshake does not hold the server
        ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        ssl = SSL_new(tls_);
        SSL_set_fd(ssl, client);
        if (SSL_accept(ssl) != 1) {
          SSL_free(ssl);
          ::close(client);
          continue;
        }
      }
      Connection connection(client, ssl, stop_pipe_[0]);
      Handle(connection);
      if (ssl != nullptr) {
        SSL_shutdown(ssl);
        SSL_free(ssl);
      }
      ::close(client);
    }
  }

  void Handle(Connection& connection) {
    std::string data;
    char buffer[4096];
    std::size_t header_end = std::string::npos;
    std::size_t content_length = 0;
    for (;;) {
      const long got = connection.Read(buffer, sizeof buffer);
      if (got <= 0) return;
      data.append(buffer, static_cast<std::size_t>(got));
      if (header_end == std::string::npos) {
        header_end = data.find("\r\n\r\n");
        if (header_end != std::string::npos) {
          auto at = Lower(data.substr(0, header_end)).find("content-length:");
          if (at != std::string::npos) content_length = std::stoul(data.substr(at + 15));
        }
      }
      if (header_end != std::string::npos && data.size() >= header_end + 4 + content_length) break;
    }
    Request request;
    auto line_end = data.find("\r\n");
    auto first_space = data.find(' ');
    auto second_space = data.find(' ', first_space + 1);
    request.method = data.substr(0, first_space);
    request.path = data.substr(first_space + 1, second_space - first_space - 1);
    request.headers = data.substr(line_end + 2, header_end - line_end - 2);
    request.body = data.substr(header_end + 4, content_length);
    {
      std::lock_guard lock(mutex_);
      received_.push_back(request);
    }
    Reply reply = handler_(request);
    if (reply.script) {
      reply.script(connection);
      return;
    }
    connection.Write("HTTP/1.1 " + std::to_string(reply.status) + " " + reply.reason + "\r\n" +
                     "Content-Type: " + reply.content_type + "\r\n" + reply.extra_headers + "Content-Length: " +
                     std::to_string(reply.body.size()) + "\r\nConnection: close\r\n\r\n" + reply.body);
  }

  static std::string Lower(std::string text) {
    // The cast is needed because tolower is undefined for negative values, which a plain char can
    // hold.
    for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
  }

  Handler handler_;
  SSL_CTX* tls_ = nullptr;
  int listener_ = -1;
  int stop_pipe_[2] = {-1, -1};
  std::uint16_t port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<Request> received_;
};
