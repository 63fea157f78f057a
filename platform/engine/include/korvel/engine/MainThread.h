#pragma once

#include <chrono>
#include <functional>
#include <optional>

namespace Engine {

class IdleReactor;

/// Stands in for the engine's main-thread dispatch. The queue through which I/O threads hand work to the engine's main
/// thread. The frame loop runs everything posted so far at the start of each frame, in posting order.
///
/// It is also how an event-driven frame loop sleeps: `WaitForWake` returns as soon as work is
/// posted or an I/O thread that queued an event of its own (a WebSocket message, an expired
/// request) calls `Wake`. With an idle reactor registered (`SetIdleReactor`), the loop waits
/// inside it, running that library's I/O, instead.
///
/// Thread: `Post` and `Wake` from any thread; the rest on the main thread.
class MainThread {
 public:
  static void Post(std::function<void()> work);
  /// Runs what has been posted; returns how many items ran. An error escaping an item is logged.
  static std::size_t Drain();
  /// Blocks until something is posted or `limit` has passed; true when work is waiting.
  static bool WaitForWork(std::chrono::milliseconds limit);
  /// Makes the frame loop run a frame soon: wakes `WaitForWake`, or makes the next one return at
  /// once. Cheap when nobody sleeps; safe from any thread, and from inside a frame (then one
  /// more frame runs).
  static void Wake();
  /// Blocks until work is posted, `Wake` is called (since the current frame began), or `limit`
  /// passes (none: no limit); true when woken or work is waiting.
  static bool WaitForWake(std::optional<std::chrono::nanoseconds> limit);
  /// Runs the idle reactor the frame loop holds until some of its I/O has run or `limit` has
  /// passed; without one, sleeps `limit`. Neither posted work nor a wake ends it: the wait of a
  /// frame cap, which the loop repeats until the cap's time has come.
  static void RunIoFor(std::chrono::nanoseconds limit);
  /// The I/O that the frame loop (`Player::Run`) runs on this thread while it waits (not owned;
  /// null for none). A loop already running takes it at its next wait.
  static void SetIdleReactor(IdleReactor* reactor);
  /// Forgets wakes so far; the frame loop calls it as a frame begins.
  static void ClearWake();
  /// True when posted work is waiting.
  static bool HasWork();
  /// True on the thread that runs the frame loop (the first to call `Player::Step`).
  static bool IsMainThread();
  /// Drops everything queued (engine reset).
  static void Clear();
};

}  // namespace Engine
