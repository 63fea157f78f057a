#pragma once

#include <utility>  // before Asio: its awaitable header needs std::exchange

#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "korvel/common/Mutex.h"

namespace Korvel::WebSocket::detail {

/// The reactor that every client's connection runs on, and the background thread that runs it.
///
/// One thread at a time runs the reactor: its own thread, or an owner's thread that has borrowed
/// it (`Lend` … `Reclaim`, see `IoLease`), which then runs it in `RunFor` while it waits.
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

  /// Parks the thread once it has finished its current handler; the calling thread runs the
  /// reactor from now on, in `RunFor`, until `Reclaim`.
  void Lend();
  /// On the borrowing thread: runs handlers until one has run, `Interrupt` or `limit`; a zero
  /// `limit` runs what is ready and waits for nothing. False once the service has stopped.
  bool RunFor(std::optional<std::chrono::nanoseconds> limit);
  /// Makes the borrower's `RunFor` return soon. Any thread.
  void Interrupt();
  /// Hands the reactor back to the thread.
  void Reclaim();
  /// True on the thread that has borrowed the reactor: I/O work may run there directly, in
  /// order with what `RunFor` runs, instead of being posted.
  [[nodiscard]] bool IsLentToThisThread() const noexcept { return borrower_.load() == std::this_thread::get_id(); }
  /// Runs `work` soon on the thread that runs the reactor. On the borrower's thread it runs in
  /// the borrower's next `RunFor`, ahead of the reactor: work posted to the reactor would cost a
  /// poll of every socket first. From any other thread it is posted.
  void Later(std::function<void()> work);

 private:
  void ThreadMain();
  void RunLaterBatch();
  void RunUntilStopped();

  boost::asio::io_context context_{1};
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  Mutex mutex_;
  std::condition_variable changed_;
  int leases_ KORVEL_GUARDED_BY(mutex_) = 0;  // the thread runs the reactor only while none is held
  bool threadRuns_ KORVEL_GUARDED_BY(mutex_) = false;
  bool stopping_ KORVEL_GUARDED_BY(mutex_) = false;
  std::atomic<std::thread::id> borrower_{};
  // The borrower's thread only. After a batch of it has run, the reactor's ready handlers run
  // before the next batch, so that a chain of such work cannot hold the sockets off.
  std::vector<std::function<void()>> later_;
  std::vector<std::function<void()>> laterBuffer_;
  bool laterRanLast_ = false;
  std::thread thread_;
};

}  // namespace Korvel::WebSocket::detail
