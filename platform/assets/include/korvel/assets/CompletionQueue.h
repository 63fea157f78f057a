#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

namespace Korvel::Assets {

/// Completions handed from I/O threads to the thread that owns the asset system.
///
/// I/O threads `Post`; the owner calls `Poll` once per frame, which runs every completion queued
/// so far, in posting order, on the owner's thread. Completions posted while `Poll` runs wait for
/// the next `Poll`, so a completion that posts another cannot starve the frame.
///
/// Thread safety: `Post` and `WaitFor` from any thread; `Poll` from the owner's thread only.
class CompletionQueue {
 public:
  void Post(std::function<void()> completion);

  /// Runs the completions queued before the call; returns how many ran. An exception thrown by
  /// one leaves `Poll`; the rest stay queued for the next call.
  std::size_t Poll();

  /// Blocks until a completion is queued or `timeout` passes; true when one is queued. For owners
  /// that have nothing else to do between polls (tools, tests).
  bool WaitFor(std::chrono::milliseconds timeout);

  [[nodiscard]] bool Empty() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable posted_;
  std::deque<std::function<void()>> queue_;
};

}  // namespace Korvel::Assets
