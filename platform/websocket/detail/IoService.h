#pragma once

#include <utility>  // before Asio: its awaitable header needs std::exchange

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <memory>
#include <thread>

namespace Korvel::WebSocket::detail {

/// The one background I/O thread that every client's connection runs on.
///
/// Clients hold it by shared pointer, so it outlives the last client even at process exit; the
/// sessions on it never hold it, so it is always released on an owner's thread, never on its own.
class IoService {
 public:
  IoService();
  ~IoService();
  IoService(const IoService&) = delete;
  IoService& operator=(const IoService&) = delete;

  static std::shared_ptr<IoService> Shared();

  boost::asio::io_context& Context() noexcept { return context_; }
  /// Stops the reactor and joins its thread; work posted afterwards never runs.
  void Stop();

 private:
  void RunUntilStopped();

  boost::asio::io_context context_{1};
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  std::thread thread_;
};

}  // namespace Korvel::WebSocket::detail
