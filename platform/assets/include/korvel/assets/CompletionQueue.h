#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>

#include "korvel/common/Mutex.h"

namespace Korvel::Assets {

/// Completions handed from I/O threads to the thread that owns the asset system.
///
/// I/O threads `Post`; the owner calls `Poll` once per frame, which runs every completion queued
/// so far, in posting order, on the owner's thread. Completions posted while `Poll` runs wait for
/// the next `Poll`, so a completion that posts another cannot starve the frame.
///
/// An owner that runs a frame loop of its own installs a wake handler, which tells it after each
/// `Post` that a completion is waiting, so it can schedule a `Poll` on its thread.
///
/// Thread safety: `Post`, `SetWakeHandler` and `WaitFor` from any thread; `Poll` from the
/// owner's thread only.
class CompletionQueue {
 public:
  void Post(std::function<void()> completion);

  /// Called on the posting thread after each `Post`, outside the queue's lock; it must only hand
  /// the news on (post a `Poll` to the owner's thread), never poll itself. Installing a handler
  /// while completions wait calls it once at once. An empty function removes the handler.
  void SetWakeHandler(std::function<void()> wake);

  /// Runs the completions queued before the call; returns how many ran. An exception thrown by
  /// one leaves `Poll`; the rest stay queued for the next call.
  std::size_t Poll();

  /// Blocks until a completion is queued or `timeout` passes; true when one is queued. For owners
  /// that have nothing else to do between polls (tools, tests).
  bool WaitFor(std::chrono::milliseconds timeout);

  [[nodiscard]] bool Empty() const;

 private:
  mutable Mutex mutex_;
  std::condition_variable posted_;
  std::deque<std::function<void()>> queue_ KORVEL_GUARDED_BY(mutex_);
  std::shared_ptr<const std::function<void()>> wake_ KORVEL_GUARDED_BY(mutex_);
};

}  // namespace Korvel::Assets
