#pragma once

#include <coroutine>
#include <string>
#include <vector>

#include "korvel/common/Event.h"

namespace Korvel::Assets {

/// Where an asynchronous operation of the asset system stands.
enum class OperationStatus { None, Processing, Succeeded, Failed };

/// Base of every asynchronous operation of the asset system (package initialisation, version
/// request, manifest update, downloader, asset load).
///
/// An operation is created `Processing` (a downloader `None` until it begins) and completes on the
/// owner's thread, inside `AssetSystem::Poll`, never inside the call that started it. Three ways
/// to wait for it, all on that thread:
///  - ask `IsDone()` each frame (what a frame-driven routine does);
///  - subscribe to `Completed`, raised once when it completes;
///  - `co_await` it from a coroutine (`Korvel::Task` or a routine): the coroutine resumes inside
///    the `Poll` that completes it; awaiting a done operation does not suspend.
/// Keep the operation alive (it is handed out as `std::shared_ptr`) while waiting for it.
///
/// Thread safety: owner's thread only.
class AsyncOperation {
 public:
  AsyncOperation() = default;
  AsyncOperation(const AsyncOperation&) = delete;
  AsyncOperation& operator=(const AsyncOperation&) = delete;
  virtual ~AsyncOperation() = default;

  [[nodiscard]] OperationStatus Status() const { return status_; }
  /// Why the operation failed; empty unless `Status()` is `Failed`.
  [[nodiscard]] const std::string& Error() const { return error_; }
  [[nodiscard]] bool IsDone() const {
    return status_ == OperationStatus::Succeeded || status_ == OperationStatus::Failed;
  }

  /// Raised once, on the owner's thread, when the operation completes.
  Event<> Completed;

  /// What `co_await operation` waits with.
  struct Awaiter {
    AsyncOperation* operation;
    bool await_ready() const noexcept { return operation->IsDone(); }
    void await_suspend(std::coroutine_handle<> awaiting) { operation->waiting_.push_back(awaiting); }
    void await_resume() const noexcept {}
  };
  Awaiter operator co_await() noexcept { return Awaiter{this}; }

 protected:
  void SetProcessing() { status_ = OperationStatus::Processing; }
  /// For operations that wait to be started (the downloader).
  void SetNotStarted() { status_ = OperationStatus::None; }

  /// Completes the operation: sets status and error, raises `Completed`, resumes awaiting
  /// coroutines. Does nothing when already done.
  void Complete(bool succeeded, std::string error = {}) {
    if (IsDone()) return;
    status_ = succeeded ? OperationStatus::Succeeded : OperationStatus::Failed;
    error_ = succeeded ? std::string() : std::move(error);
    Completed.Raise();
    std::vector<std::coroutine_handle<>> waiting = std::move(waiting_);
    for (std::coroutine_handle<> handle : waiting) handle.resume();
  }

 private:
  OperationStatus status_ = OperationStatus::Processing;
  std::string error_;
  std::vector<std::coroutine_handle<>> waiting_;
};

/// The name of a status as logs show it.
[[nodiscard]] const char* ToString(OperationStatus status);

}  // namespace Korvel::Assets
