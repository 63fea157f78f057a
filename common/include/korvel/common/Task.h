#pragma once

#include <atomic>
#include <coroutine>
#include <cstdio>
#include <exception>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <variant>

namespace Korvel {

template <class T = void>
class Task;

/// Where the failure of a task goes when nothing reads it.
///
/// A task that ends with an exception reports it here once, as its frame is freed, unless its
/// result was read (`Result()`) or it was awaited, which both hand the exception on. So a
/// coroutine started and dropped ("fire and forget") never fails in silence. The default sink
/// writes the exception's message to standard error; the engine puts its exception log in its
/// place.
///
/// Thread safety: any thread may replace the sink; a report runs on the thread that frees the
/// task's frame, usually the one that completed it.
class UnobservedTaskFailure {
 public:
  using Sink = void (*)(const std::exception_ptr& error);

  /// Puts `sink` in place (none puts the default back) and returns the sink it replaces.
  static Sink SetSink(Sink sink) noexcept { return sink_.exchange(sink, std::memory_order_acq_rel); }

  /// Hands `error` to the sink; whatever the sink throws ends here.
  static void Report(const std::exception_ptr& error) noexcept {
    const Sink sink = sink_.load(std::memory_order_acquire);
    try {
      if (sink != nullptr) {
        sink(error);
      } else {
        WriteToStandardError(error);
      }
    } catch (...) {
      std::fputs("a task failed and nobody read its failure; reporting it failed too\n", stderr);
    }
  }

 private:
  static void WriteToStandardError(const std::exception_ptr& error) {
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& caught) {
      std::fprintf(stderr, "a task failed and nobody read its failure: %s\n", caught.what());
    } catch (...) {
      std::fputs("a task failed and nobody read its failure\n", stderr);
    }
  }

  static inline std::atomic<Sink> sink_{nullptr};
};

namespace detail {

// The coroutine frame is shared by the running coroutine and its `Task`; the last of the two to
// let go destroys it, so a task may be dropped while it still runs ("fire and forget").
class TaskPromiseBase {
 public:
  std::suspend_never initial_suspend() noexcept { return {}; }

  struct FinalAwaiter {
    bool await_ready() noexcept { return false; }
    template <class Promise>
    std::coroutine_handle<> await_suspend(std::coroutine_handle<Promise> self) noexcept {
      TaskPromiseBase& promise = self.promise();
      void* waiting = promise.continuation_.exchange(Done(), std::memory_order_acq_rel);
      promise.Release(self);
      if (waiting != nullptr) return std::coroutine_handle<>::from_address(waiting);
      return std::noop_coroutine();
    }
    void await_resume() noexcept {}
  };

  FinalAwaiter final_suspend() noexcept { return {}; }

  void unhandled_exception() noexcept { error_ = std::current_exception(); }

  [[nodiscard]] bool IsReady() const noexcept {
    return continuation_.load(std::memory_order_acquire) == Done();
  }

  // Registers the coroutine to resume on completion; false when the task has already completed.
  bool Await(std::coroutine_handle<> awaiting) noexcept {
    void* expected = nullptr;
    return continuation_.compare_exchange_strong(expected, awaiting.address(), std::memory_order_acq_rel,
                                                 std::memory_order_acquire);
  }

  // The last of the coroutine and its `Task` to let go frees the frame, and reports a failure
  // that nobody read.
  template <class Promise>
  void Release(std::coroutine_handle<Promise> self) noexcept {
    if (references_.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    if (error_ && !observed_) UnobservedTaskFailure::Report(error_);
    self.destroy();
  }

 protected:
  void RethrowIfFailed() const {
    observed_ = true;
    if (error_) std::rethrow_exception(error_);
  }

 private:
  static void* Done() noexcept { return const_cast<TaskPromiseBase*>(&done_marker_); }
  static const TaskPromiseBase done_marker_;

  std::atomic<void*> continuation_{nullptr};
  std::atomic<int> references_{2};
  std::exception_ptr error_;
  // The result was read or awaited; ordered before the frame is freed by `references_`.
  mutable bool observed_ = false;
};

inline const TaskPromiseBase TaskPromiseBase::done_marker_{};

template <class T>
class TaskPromise : public TaskPromiseBase {
 public:
  Task<T> get_return_object() noexcept;

  template <class V>
    requires std::is_convertible_v<V&&, T>
  void return_value(V&& value) {
    value_.emplace(std::forward<V>(value));
  }

  T& Value() & {
    RethrowIfFailed();
    return *value_;
  }
  T&& Value() && {
    RethrowIfFailed();
    return std::move(*value_);
  }

 private:
  std::optional<T> value_;
};

template <>
class TaskPromise<void> : public TaskPromiseBase {
 public:
  Task<void> get_return_object() noexcept;
  void return_void() noexcept {}
  void Value() const { RethrowIfFailed(); }
};

}  // namespace detail

/// An asynchronous method as a C++20 coroutine.
///
/// The coroutine starts at once, in the caller's thread, and runs until its first suspension.
/// A coroutine that awaits the task is resumed on the thread that completes it, so a task
/// completed by the main thread resumes its awaiter on the main thread. The task may be
/// destroyed before it completes: the coroutine then runs on and frees itself at its end.
///
/// `Result()` gives the value (or rethrows the coroutine's exception) once `IsReady()`. An
/// exception that neither `Result()` nor an awaiter ever receives goes to
/// `UnobservedTaskFailure` when the task is freed.
///
/// Thread safety: one thread awaits a task, at most once; `IsReady()` may be asked from any thread.
template <class T>
class Task {
 public:
  using promise_type = detail::TaskPromise<T>;
  using Handle = std::coroutine_handle<promise_type>;

  Task() noexcept = default;
  explicit Task(Handle handle) noexcept : handle_(handle) {}
  Task(Task&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  Task& operator=(Task&& other) noexcept {
    if (this != &other) {
      Reset();
      handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
  }
  Task(const Task&) = delete;
  Task& operator=(const Task&) = delete;
  ~Task() { Reset(); }

  [[nodiscard]] bool Valid() const noexcept { return static_cast<bool>(handle_); }
  [[nodiscard]] bool IsReady() const noexcept { return handle_ && handle_.promise().IsReady(); }

  /// The value, or the coroutine's exception rethrown. Precondition: `IsReady()`.
  decltype(auto) Result() & {
    RequireReady();
    return handle_.promise().Value();
  }
  decltype(auto) Result() && {
    RequireReady();
    return std::move(handle_.promise()).Value();
  }

  auto operator co_await() & noexcept { return Awaiter<false>{handle_}; }
  auto operator co_await() && noexcept { return Awaiter<true>{handle_}; }

 private:
  template <bool Move>
  struct Awaiter {
    Handle handle;
    bool await_ready() const noexcept { return handle.promise().IsReady(); }
    bool await_suspend(std::coroutine_handle<> awaiting) const noexcept { return handle.promise().Await(awaiting); }
    decltype(auto) await_resume() const {
      if constexpr (Move) {
        return std::move(handle.promise()).Value();
      } else {
        return handle.promise().Value();
      }
    }
  };

  void RequireReady() const {
    if (!IsReady()) throw std::logic_error("Task result read before the task completed");
  }

  void Reset() noexcept {
    if (handle_) handle_.promise().Release(handle_);
    handle_ = nullptr;
  }

  Handle handle_;
};

namespace detail {
template <class T>
Task<T> TaskPromise<T>::get_return_object() noexcept {
  return Task<T>(std::coroutine_handle<TaskPromise<T>>::from_promise(*this));
}
inline Task<void> TaskPromise<void>::get_return_object() noexcept {
  return Task<void>(std::coroutine_handle<TaskPromise<void>>::from_promise(*this));
}
}  // namespace detail

/// A completion that plain code sets and a coroutine awaits: the bridge from callbacks to tasks.
///
/// `Set` may be called once, from any thread; the awaiting coroutine resumes on that thread.
template <class T>
class Completion {
 public:
  Completion() = default;
  Completion(const Completion&) = delete;
  Completion& operator=(const Completion&) = delete;

  void Set(T value) {
    value_.emplace(std::move(value));
    void* waiting = continuation_.exchange(Done(), std::memory_order_acq_rel);
    if (waiting != nullptr) std::coroutine_handle<>::from_address(waiting).resume();
  }

  [[nodiscard]] bool IsSet() const noexcept { return continuation_.load(std::memory_order_acquire) == Done(); }

  bool await_ready() const noexcept { return IsSet(); }
  bool await_suspend(std::coroutine_handle<> awaiting) noexcept {
    void* expected = nullptr;
    return continuation_.compare_exchange_strong(expected, awaiting.address(), std::memory_order_acq_rel,
                                                 std::memory_order_acquire);
  }
  T await_resume() { return std::move(*value_); }

 private:
  void* Done() const noexcept { return const_cast<Completion*>(this); }

  std::optional<T> value_;
  std::atomic<void*> continuation_{nullptr};
};

}  // namespace Korvel
