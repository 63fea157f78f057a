#pragma once

#include <concepts>
#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

#include "korvel/common/Task.h"

namespace Engine {

class Component;
class Routine;

/// Waits a routine can `co_await`. The frame loop checks the wait once per frame, after the
/// components' updates, and resumes the routine in the first later frame in which it holds
/// (never in the frame that began the wait).

/// Waits `seconds` of scaled game time.
struct WaitForSeconds {
  float seconds;
};
/// Waits `seconds` of unscaled time.
struct WaitForSecondsRealtime {
  float seconds;
};
/// Waits for the next frame.
struct NextFrame {};
/// Waits until `condition` returns true.
struct WaitUntil {
  std::function<bool()> condition;
};

/// Anything that reports when it is done, through `isDone()` (the engine's own spelling: web
/// requests, started routines) or `IsDone()` (the asset system's operations). When a type has
/// both, `isDone()` is the one asked.
template <class T>
concept PollableOperation = requires(const T& operation) {
  { operation.isDone() } -> std::convertible_to<bool>;
}
|| requires(const T& operation) {
  { operation.IsDone() } -> std::convertible_to<bool>;
};

namespace detail {

template <PollableOperation Operation>
bool IsOperationDone(const Operation& operation) {
  if constexpr (requires {
                  { operation.isDone() } -> std::convertible_to<bool>;
                }) {
    return static_cast<bool>(operation.isDone());
  } else {
    return static_cast<bool>(operation.IsDone());
  }
}

class RoutineRun;

class RoutinePromise {
 public:
  Routine get_return_object() noexcept;
  std::suspend_always initial_suspend() noexcept { return {}; }
  std::suspend_always final_suspend() noexcept { return {}; }
  void return_void() noexcept {}
  void unhandled_exception() noexcept { error = std::current_exception(); }

  /// What the frame loop knows about when the current wait can hold, so that an event-driven
  /// loop sleeps until then: at the next frame, at a game time or real time (`wait_until`, in
  /// seconds of `Time::time()` or `Time::unscaledTime()`), when a nested routine ends, or
  /// unknown (a condition, an operation, a task: checked every frame and at least every
  /// `Player::kUnknownWaitCheck`).
  enum class WaitClock { Unknown, NextFrame, GameTime, RealTime, Nested };

  // Every frame wait suspends, even one that already holds: the routine goes on in a later
  // frame, so a loop of waits can never spin inside one frame.
  struct FrameWait {
    RoutinePromise* promise;
    std::function<bool()> ready;
    WaitClock clock = WaitClock::Unknown;
    double until = 0;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<>) {
      promise->ready = std::move(ready);
      promise->wait_clock = clock;
      promise->wait_until = until;
    }
    void await_resume() const noexcept {}
  };

  FrameWait await_transform(WaitForSeconds wait);
  FrameWait await_transform(WaitForSecondsRealtime wait);
  FrameWait await_transform(NextFrame wait);
  FrameWait await_transform(WaitUntil wait) { return {this, std::move(wait.condition)}; }

  // The operation (or the temporary handle of one) lives in the routine's frame for the wait.
  template <PollableOperation Operation>
  FrameWait await_transform(const Operation& operation) {
    const Operation* watched = &operation;
    return {this, [watched] { return IsOperationDone(*watched); }};
  }
  template <PollableOperation Operation>
  FrameWait await_transform(const std::shared_ptr<Operation>& operation) {
    return {this, [operation] { return IsOperationDone(*operation); }};
  }

  /// An asynchronous method: resumes once it has completed; its value or error comes back.
  template <class T>
  auto await_transform(Korvel::Task<T>& task) {
    struct Awaiter {
      RoutinePromise* promise;
      Korvel::Task<T>* task;
      bool await_ready() const { return task->IsReady(); }
      void await_suspend(std::coroutine_handle<>) {
        auto* watched = task;
        promise->ready = [watched] { return watched->IsReady(); };
        promise->wait_clock = WaitClock::Unknown;
      }
      decltype(auto) await_resume() { return task->Result(); }
    };
    return Awaiter{this, &task};
  }
  template <class T>
  auto await_transform(Korvel::Task<T>&& task) {
    struct Awaiter {
      RoutinePromise* promise;
      std::shared_ptr<Korvel::Task<T>> task;
      bool await_ready() const { return task->IsReady(); }
      void await_suspend(std::coroutine_handle<>) {
        auto watched = task;
        promise->ready = [watched] { return watched->IsReady(); };
        promise->wait_clock = WaitClock::Unknown;
      }
      decltype(auto) await_resume() { return std::move(*task).Result(); }
    };
    return Awaiter{this, std::make_shared<Korvel::Task<T>>(std::move(task))};
  }

  /// A nested routine: started at once on the same component; resumes when it has ended and
  /// rethrows its error.
  struct NestedWait {
    RoutinePromise* promise;
    std::coroutine_handle<RoutinePromise> pending;
    std::shared_ptr<RoutineRun> child;
    bool await_ready();
    void await_suspend(std::coroutine_handle<>);
    void await_resume() const;
  };
  NestedWait await_transform(Routine&& routine);

  std::function<bool()> ready;  // the current wait; empty before the first resume
  WaitClock wait_clock = WaitClock::NextFrame;
  double wait_until = 0;
  std::exception_ptr error;
  RoutineRun* run = nullptr;  // set when the routine is started
};

}  // namespace detail

/// Stands in for the engine's resumable routines. A routine driven by the frame loop: a C++20 coroutine whose body may
/// `co_await` the waits above, a `PollableOperation` (or a shared pointer to one), a `Korvel::Task`, or another
/// `Routine` (nested).
///
///     Engine::Routine Blink(Text& text) {
///       for (;;) { text.SetText("on"); co_await Engine::WaitForSeconds{1}; ... }
///     }
///     component.StartCoroutine(Blink(text));
///
/// A routine does nothing until it is started (`Component::StartCoroutine`), and can be started
/// once. Dropping a routine that was never started frees it.
///
/// Thread: engine main thread only.
class Routine {
 public:
  using promise_type = detail::RoutinePromise;
  using Handle = std::coroutine_handle<promise_type>;

  Routine() noexcept = default;
  explicit Routine(Handle handle) noexcept : handle_(handle) {}
  Routine(Routine&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  Routine& operator=(Routine&& other) noexcept {
    if (this != &other) {
      Reset();
      handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
  }
  Routine(const Routine&) = delete;
  Routine& operator=(const Routine&) = delete;
  ~Routine() { Reset(); }

  /// True while the routine holds a body that has not been started.
  [[nodiscard]] bool Valid() const noexcept { return static_cast<bool>(handle_); }

  /// Hands the body over to a run; the routine object is empty afterwards.
  Handle Release() noexcept { return std::exchange(handle_, nullptr); }

 private:
  void Reset() noexcept {
    if (handle_) handle_.destroy();
    handle_ = nullptr;
  }
  Handle handle_;
};

/// Stands in for the engine's handle of a started routine.
///
/// Thread: engine main thread only.
class Coroutine {
 public:
  Coroutine() = default;
  explicit Coroutine(std::shared_ptr<detail::RoutineRun> run) : run_(std::move(run)) {}
  /// True when the routine ended, was stopped, or never started.
  [[nodiscard]] bool IsDone() const;
  [[nodiscard]] bool isDone() const { return IsDone(); }
  [[nodiscard]] const std::shared_ptr<detail::RoutineRun>& run() const noexcept { return run_; }

 private:
  std::shared_ptr<detail::RoutineRun> run_;
};

}  // namespace Engine
