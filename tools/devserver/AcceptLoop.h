#pragma once

#include <utility>  // before Boost.Asio, which uses std::exchange

#include <atomic>
#include <boost/asio.hpp>
#include <chrono>
#include <functional>
#include <iostream>
#include <memory>
#include <string>

// The accept loop every port of the devserver runs: it keeps at most so many connections open and
// rides out a shortage of file descriptors.
namespace Korvel::DevServer::detail {

/// A connection's place in its port's count of open connections, held by the connection for as
/// long as its socket lives.
class ConnectionSlot {
 public:
  ConnectionSlot() = default;
  explicit ConnectionSlot(std::shared_ptr<std::atomic<int>> open) : open_(std::move(open)) {}
  ConnectionSlot(ConnectionSlot&&) noexcept = default;
  ConnectionSlot& operator=(ConnectionSlot&& other) noexcept {
    if (this != &other) {
      Release();
      open_ = std::move(other.open_);
    }
    return *this;
  }
  ConnectionSlot(const ConnectionSlot&) = delete;
  ConnectionSlot& operator=(const ConnectionSlot&) = delete;
  ~ConnectionSlot() { Release(); }

 private:
  void Release() {
    if (open_) open_->fetch_sub(1, std::memory_order_acq_rel);
    open_.reset();
  }
  std::shared_ptr<std::atomic<int>> open_;
};

/// Accepts connections on a listening acceptor and hands each, on a strand of its own, to the
/// handler with its slot. A connection beyond `maxConnections` open ones is closed at once. When
/// the process or the system runs out of file descriptors (or of buffers), the loop pauses
/// briefly and accepts again, so the port serves once connections have closed; only a closed
/// acceptor ends it. The start of each such shortage is reported on the standard error:
/// "korvel-devserver: port N cannot accept connections: Too many open files; it accepts again as
/// connections close".
///
/// It lives in the acceptor's io_context, as long as its next accept is pending; the acceptor
/// must outlive the io_context's run.
class AcceptLoop : public std::enable_shared_from_this<AcceptLoop> {
 public:
  using Handler = std::function<void(boost::asio::ip::tcp::socket, ConnectionSlot)>;

  /// How long the loop pauses after running out of descriptors.
  static constexpr std::chrono::milliseconds kShortagePause{50};

  static void Start(boost::asio::ip::tcp::acceptor& acceptor, int maxConnections, Handler handler) {
    std::shared_ptr<AcceptLoop> loop(new AcceptLoop(acceptor, maxConnections, std::move(handler)));
    loop->Accept();
  }

 private:
  AcceptLoop(boost::asio::ip::tcp::acceptor& acceptor, int maxConnections, Handler handler)
      : acceptor_(acceptor), max_(maxConnections), handler_(std::move(handler)), pause_(acceptor.get_executor()) {}

  void Accept() {
    acceptor_.async_accept(
        boost::asio::make_strand(acceptor_.get_executor()),
        [self = shared_from_this()](const boost::system::error_code& error, boost::asio::ip::tcp::socket socket) {
          self->Accepted(error, std::move(socket));
        });
  }

  void Accepted(const boost::system::error_code& error, boost::asio::ip::tcp::socket socket) {
    namespace errc = boost::asio::error;
    if (error == errc::operation_aborted || !acceptor_.is_open()) return;
    if (error == errc::connection_aborted) return Accept();  // the peer left while queued
    if (error) {
      // Out of descriptors (EMFILE, ENFILE) or buffers: the connection stays queued; try again
      // when some may have been freed, without spinning meanwhile.
      if (!short_) ReportShortage(error);
      short_ = true;
      pause_.expires_after(kShortagePause);
      pause_.async_wait([self = shared_from_this()](const boost::system::error_code&) { self->Accept(); });
      return;
    }
    short_ = false;
    if (open_->load(std::memory_order_acquire) >= max_) {
      boost::system::error_code ignored;
      socket.close(ignored);
    } else {
      open_->fetch_add(1, std::memory_order_acq_rel);
      handler_(std::move(socket), ConnectionSlot(open_));
    }
    Accept();
  }

  void ReportShortage(const boost::system::error_code& error) const {
    boost::system::error_code ignored;
    const auto port = acceptor_.local_endpoint(ignored).port();
    std::cerr << "korvel-devserver: port " + std::to_string(port) + " cannot accept connections: " + error.message() +
                     "; it accepts again as connections close\n"
              << std::flush;
  }

  boost::asio::ip::tcp::acceptor& acceptor_;
  const int max_;
  bool short_ = false;  // the last accept failed for want of descriptors or buffers
  Handler handler_;
  std::shared_ptr<std::atomic<int>> open_ = std::make_shared<std::atomic<int>>(0);
  boost::asio::steady_timer pause_;
};

}  // namespace Korvel::DevServer::detail
