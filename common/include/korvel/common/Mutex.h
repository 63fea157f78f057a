#pragma once

// The mutex of this code base and its one lock type, both visible to Clang's thread-safety
// analysis: a member declared `KORVEL_GUARDED_BY(mutex_)` compiles only where a `MutexLock` on
// `mutex_` is held.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <utility>

#include "korvel/common/ThreadSafety.h"

namespace Korvel {

/// A `std::mutex`, taken only through `MutexLock`.
class KORVEL_CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

 private:
  friend class MutexLock;
  std::mutex mutex_;
};

/// Holds a `Mutex` from construction to destruction (or to `Unlock`), and waits on a condition
/// variable with it. A predicate reads guarded members, so it is declared as needing the mutex:
/// `lock.Wait(changed_, [this]() KORVEL_REQUIRES(mutex_) { return done_; });`
class KORVEL_SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) KORVEL_ACQUIRE(mutex) : lock_(mutex.mutex_) {}
  ~MutexLock() KORVEL_RELEASE() {}
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

  /// Gives the mutex back before the end of the scope.
  void Unlock() KORVEL_RELEASE() { lock_.unlock(); }
  /// Takes it again after `Unlock`.
  void Lock() KORVEL_ACQUIRE() { lock_.lock(); }

  /// Waits on `condition` until `ready()` holds; the mutex is given back while waiting.
  template <class Predicate>
  void Wait(std::condition_variable& condition, Predicate ready) KORVEL_NO_THREAD_SAFETY_ANALYSIS {
    condition.wait(lock_, std::move(ready));
  }
  /// As `Wait`, at most `limit`; returns `ready()`.
  template <class Rep, class Period, class Predicate>
  bool WaitFor(std::condition_variable& condition, const std::chrono::duration<Rep, Period>& limit,
               Predicate ready) KORVEL_NO_THREAD_SAFETY_ANALYSIS {
    return condition.wait_for(lock_, limit, std::move(ready));
  }

 private:
  std::unique_lock<std::mutex> lock_;
};

}  // namespace Korvel
