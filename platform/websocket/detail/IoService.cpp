#include "detail/IoService.h"

#include <openssl/ssl.h>

#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <system_error>
#include <utility>

namespace Korvel::WebSocket::detail {

namespace {
// One step of the borrower's I/O; what it throws is reported, not passed on.
template <class Work>
void Run(Work&& work) {
  try {
    work();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "websocket I/O: %s\n", error.what());
  }
}
}  // namespace

IoService::IoService() : work_(boost::asio::make_work_guard(context_)) {
  thread_ = std::thread([this] { ThreadMain(); });
}

void IoService::ThreadMain() {
  MutexLock lock(mutex_);
  for (;;) {
    lock.Wait(changed_, [this]() KORVEL_REQUIRES(mutex_) { return stopping_ || leases_ == 0; });
    if (stopping_) return;
    threadRuns_ = true;
    lock.Unlock();
    RunUntilStopped();
    lock.Lock();
    threadRuns_ = false;
    changed_.notify_all();
  }
}

// The thread blocks in the reactor whenever it has nothing to do: an idle connection costs
// nothing, and a reply wakes it like any other socket event. It returns when the service stops
// or a borrower has stopped it (see `Lend`).
void IoService::RunUntilStopped() {
  for (;;) {
    try {
      context_.run();
      return;
    } catch (const std::exception& error) {
      std::fprintf(stderr, "websocket I/O thread: %s\n", error.what());
    }
  }
}

IoService::~IoService() { Stop(); }

void IoService::Stop() {
  {
    MutexLock lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  work_.reset();
  context_.stop();
  // Never from the thread itself (a handler that ends the process): it cannot wait for itself.
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void IoService::Lend() {
  MutexLock lock(mutex_);
  if (leases_++ > 0 || stopping_) return;
  if (threadRuns_) {
    // Stopping from inside the reactor ends the thread's run once its current handler is done,
    // whenever that run began; what is still queued stays queued for the borrower.
    boost::asio::post(context_, [this] { context_.stop(); });
    lock.Wait(changed_, [this]() KORVEL_REQUIRES(mutex_) { return !threadRuns_ || stopping_; });
  }
  if (stopping_) return;
  context_.restart();
  borrower_.store(std::this_thread::get_id());
}

bool IoService::RunFor(std::optional<std::chrono::nanoseconds> limit) {
  if (limit && limit->count() <= 0) {
    // A turn that waits for nothing: whatever the sockets and timers have ready, then the work
    // left for this thread.
    Run([this] { context_.poll(); });
    RunLaterBatch();
    laterRanLast_ = false;
  } else if (!later_.empty()) {
    if (std::exchange(laterRanLast_, false)) Run([this] { context_.poll(); });
    RunLaterBatch();
    laterRanLast_ = true;
  } else {
    laterRanLast_ = false;
    Run([this, limit] {
      if (limit) {
        context_.run_one_for(*limit);
      } else {
        context_.run_one();
      }
    });
  }
  return !context_.stopped();
}

void IoService::RunLaterBatch() {
  // The batch leaves its buffer behind for the next one; work that a batch adds waits for the
  // next call. A nested call finds the buffer taken and makes its own.
  std::vector<std::function<void()>> batch = std::move(laterBuffer_);
  batch.swap(later_);
  for (auto& work : batch) Run(work);
  batch.clear();
  laterBuffer_ = std::move(batch);
}

void IoService::Later(std::function<void()> work) {
  if (IsLentToThisThread()) {
    later_.push_back(std::move(work));
  } else {
    boost::asio::post(context_, std::move(work));
  }
}

void IoService::Interrupt() {
  boost::asio::post(context_, [] {});
}

void IoService::Reclaim() {
  std::vector<std::function<void()>> later;
  {
    MutexLock lock(mutex_);
    if (leases_ == 0 || --leases_ > 0) return;
    borrower_.store(std::thread::id{});
    later.swap(later_);
    laterRanLast_ = false;
  }
  // What the borrower left for its next wait runs on the thread, in order.
  for (auto& work : later) boost::asio::post(context_, std::move(work));
  changed_.notify_all();
}

std::shared_ptr<IoService> IoService::Shared() {
  // OpenSSL registers its clean-up at exit when it starts. Starting it here, before the service
  // exists, makes that clean-up run after the service has stopped and joined its thread.
  static const bool opensslStarted = OPENSSL_init_ssl(0, nullptr) == 1;
  (void)opensslStarted;
  // The same for Boost's table that turns its error categories into standard ones: the thread
  // fills it as errors arrive, so it must be there before the thread and outlive it.
  static const bool categoriesStarted = [] {
    (void)static_cast<std::error_code>(boost::system::error_code(boost::asio::error::eof));
    return true;
  }();
  (void)categoriesStarted;
  static const std::shared_ptr<IoService> service = std::make_shared<IoService>();
  // A connection still open at exit keeps the service past its static: stop the thread at exit
  // all the same, before anything it uses is torn down.
  static const bool stopsAtExit = std::atexit([] { service->Stop(); }) == 0;
  (void)stopsAtExit;
  return service;
}

}  // namespace Korvel::WebSocket::detail
