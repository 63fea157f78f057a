#pragma once

#include <chrono>
#include <functional>

namespace Engine {

/// Stands in for the engine's main-thread dispatch. The queue through which I/O threads hand work to the engine's main
/// thread. The frame loop runs everything posted so far at the start of each frame, in posting order.
///
/// Thread: `Post` from any thread; `Drain` and `WaitForWork` on the main thread.
class MainThread {
 public:
  static void Post(std::function<void()> work);
  /// Runs what has been posted; returns how many items ran. An error escaping an item is logged.
  static std::size_t Drain();
  /// Blocks until something is posted or `limit` has passed; true when work is waiting.
  static bool WaitForWork(std::chrono::milliseconds limit);
  /// True on the thread that runs the frame loop (the first to call `Player::Step`).
  static bool IsMainThread();
  /// Drops everything queued (engine reset).
  static void Clear();
};

}  // namespace Engine
