#pragma once

// A plain blocking TCP client on 127.0.0.1 for tests that talk to a server byte by byte: send a
// partial request, see whether and when the server closes the connection, read an answer. Every
// wait is bounded.

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace Korvel::Testing {

class LoopbackSocket {
 public:
  /// Connects to 127.0.0.1:`port`; `Connected()` tells whether it did.
  explicit LoopbackSocket(std::uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) Close();
  }
  ~LoopbackSocket() { Close(); }
  LoopbackSocket(LoopbackSocket&& other) noexcept
      : fd_(std::exchange(other.fd_, -1)), received_(std::move(other.received_)) {}
  LoopbackSocket& operator=(LoopbackSocket&&) = delete;
  LoopbackSocket(const LoopbackSocket&) = delete;

  [[nodiscard]] bool Connected() const { return fd_ >= 0; }

  /// Sends all of `bytes`; false when the connection is gone.
  bool Send(std::string_view bytes) {
    while (!bytes.empty() && fd_ >= 0) {
      const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (sent <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return fd_ >= 0;
  }

  /// Reads what arrives within `limit` (kept in `Received()`); true when the server has closed
  /// the connection (end of stream or reset) by then.
  bool ClosedWithin(std::chrono::milliseconds limit) {
    return Read([] { return false; }, limit) == Ending::Closed;
  }

  /// Reads until the received bytes hold `text` or `limit` passes; true when they do.
  bool ReceiveUntil(std::string_view text, std::chrono::milliseconds limit) {
    Read([&] { return received_.find(text) != std::string::npos; }, limit);
    return received_.find(text) != std::string::npos;
  }

  [[nodiscard]] const std::string& Received() const { return received_; }

  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  enum class Ending { Done, Closed, TimedOut };

  // Reads what arrives until `done()` holds, the peer closes or `limit` passes.
  template <class Done>
  Ending Read(Done done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (fd_ < 0) return Ending::Closed;
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return Ending::TimedOut;
      pollfd ready{fd_, POLLIN, 0};
      if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0) continue;
      char buffer[4096];
      const ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
      if (got <= 0) {
        Close();
        return Ending::Closed;
      }
      received_.append(buffer, static_cast<std::size_t>(got));
    }
    return Ending::Done;
  }

  int fd_ = -1;
  std::string received_;
};

}  // namespace Korvel::Testing
