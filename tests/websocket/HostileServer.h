#pragma once

#include <utility>  // before Asio: its awaitable header needs std::exchange

#include <array>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace Korvel::Testing {

/// A loopback WebSocket server that misbehaves on purpose: it completes the opening handshake,
/// writes the raw bytes it was given (frames a sound server never sends), and then either stops
/// reading altogether or reads and throws away whatever arrives, answering nothing, not even a
/// close frame, and never ending the TCP stream itself.
class HostileServer {
 public:
  enum class After {
    Silence,  ///< reads nothing more: the client's frames pile up unread
    Discard,  ///< reads and drops everything, notes the client's close frame and the end of its stream
  };

  struct Stats {
    int handshaken = 0;                      ///< connections whose opening handshake completed
    int ended = 0;                           ///< connections whose client ended or cut the TCP stream
    std::optional<std::uint16_t> closeCode;  ///< code of the first close frame a client sent
    std::size_t written = 0;                 ///< bytes of the raw frames written, all connections
    int blockedWrites = 0;                   ///< times a write found the client's side full
  };

  /// Listens on an ephemeral loopback port; every connection gets `rawFrames` after its handshake.
  HostileServer(std::vector<std::uint8_t> rawFrames, After after)
      : rawFrames_(std::move(rawFrames)),
        after_(after),
        acceptor_(context_, {boost::asio::ip::make_address("127.0.0.1"), 0}),
        port_(acceptor_.local_endpoint().port()) {
    AcceptNext();
    thread_ = std::thread([this] { context_.run(); });
  }

  ~HostileServer() {
    boost::asio::post(context_, [this] {
      boost::system::error_code ignored;
      acceptor_.close(ignored);
      for (auto& connection : connections_) connection->ws.next_layer().close(ignored);
    });
    thread_.join();
  }

  HostileServer(const HostileServer&) = delete;
  HostileServer& operator=(const HostileServer&) = delete;

  [[nodiscard]] std::uint16_t Port() const noexcept { return port_; }

  [[nodiscard]] std::string Url() const { return "ws://127.0.0.1:" + std::to_string(port_) + "/websocket?token=t"; }

  [[nodiscard]] Stats Snapshot() const {
    std::lock_guard lock(mutex_);
    return stats_;
  }

  /// Waits until `condition` holds or `timeout` passes; true when it holds.
  bool WaitUntil(const std::function<bool(const Stats&)>& condition, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return condition(stats_); });
  }

 private:
  struct Connection {
    explicit Connection(boost::asio::ip::tcp::socket socket) : ws(std::move(socket)) {}
    boost::beast::websocket::stream<boost::asio::ip::tcp::socket> ws;
    std::vector<std::uint8_t> received;
    std::size_t written = 0;
    std::array<std::uint8_t, 4096> chunk{};
  };

  void AcceptNext() {
    acceptor_.async_accept([this](const boost::system::error_code& error, boost::asio::ip::tcp::socket socket) {
      if (error) return;
      auto& connection = connections_.emplace_back(std::make_unique<Connection>(std::move(socket)));
      Connection* raw = connection.get();
      raw->ws.async_accept([this, raw](const boost::system::error_code& acceptError) {
        if (acceptError) return;
        Update([](Stats& stats) { ++stats.handshaken; });
        boost::system::error_code unusable;  // never a throw on the server's thread, which would end the test process
        raw->ws.next_layer().non_blocking(true, unusable);
        if (unusable) return;
        WriteMore(*raw);
      });
      AcceptNext();
    });
  }

  // Writes the raw frames as far as the client takes them, noting each time the pipe is full.
  void WriteMore(Connection& connection) {
    auto& socket = connection.ws.next_layer();
    while (connection.written < rawFrames_.size()) {
      boost::system::error_code error;
      const std::size_t size = socket.write_some(
          boost::asio::buffer(rawFrames_.data() + connection.written, rawFrames_.size() - connection.written), error);
      if (error == boost::asio::error::would_block) {
        Update([](Stats& stats) { ++stats.blockedWrites; });
        socket.async_wait(boost::asio::socket_base::wait_write,
                          [this, &connection](const boost::system::error_code& e) {
                            if (!e) WriteMore(connection);
                          });
        return;
      }
      if (error) return;
      connection.written += size;
      Update([size](Stats& stats) { stats.written += size; });
    }
    if (after_ == After::Discard) ReadNext(connection);
  }

  void ReadNext(Connection& connection) {
    connection.ws.next_layer().async_read_some(
        boost::asio::buffer(connection.chunk),
        [this, &connection](const boost::system::error_code& error, std::size_t size) {
          if (error) {
            Update([](Stats& stats) { ++stats.ended; });
            return;
          }
          connection.received.insert(connection.received.end(), connection.chunk.begin(),
                                     connection.chunk.begin() + static_cast<std::ptrdiff_t>(size));
          NoteCloseFrame(connection.received);
          ReadNext(connection);
        });
  }

  // Walks the client's masked frames received so far (short ones, as a client sends here) and
  // notes the code of the first close frame.
  void NoteCloseFrame(const std::vector<std::uint8_t>& bytes) {
    std::size_t at = 0;
    while (at + 6 <= bytes.size()) {
      const std::uint8_t opcode = bytes[at] & 0x0F;
      const std::size_t length = bytes[at + 1] & 0x7F;
      if (length >= 126 || at + 6 + length > bytes.size()) return;
      if (opcode == 0x8 && length >= 2) {
        const std::uint8_t* mask = &bytes[at + 2];
        const std::uint16_t code =
            static_cast<std::uint16_t>(((bytes[at + 6] ^ mask[0]) << 8) | (bytes[at + 7] ^ mask[1]));
        Update([code](Stats& stats) {
          if (!stats.closeCode) stats.closeCode = code;
        });
        return;
      }
      at += 6 + length;
    }
  }

  template <class Change>
  void Update(Change change) {
    {
      std::lock_guard lock(mutex_);
      change(stats_);
    }
    changed_.notify_all();
  }

  const std::vector<std::uint8_t> rawFrames_;
  const After after_;
  boost::asio::io_context context_;
  boost::asio::ip::tcp::acceptor acceptor_;
  const std::uint16_t port_;
  std::list<std::unique_ptr<Connection>> connections_;  // I/O thread only
  std::thread thread_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  Stats stats_;
};

}  // namespace Korvel::Testing
