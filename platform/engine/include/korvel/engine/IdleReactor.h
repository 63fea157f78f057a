#pragma once

#include <chrono>
#include <optional>

namespace Engine {

/// Network I/O that the main thread runs itself while the frame loop waits for work.
///
/// A library that does its I/O on a background thread costs each reply two thread wake-ups
/// before the main thread sees it (its I/O thread's, then the main thread's), and the request
/// that answers it a third (back to the I/O thread). Registered with
/// `MainThread::SetIdleReactor`, it lets the frame loop (`Player::Run`) run that I/O on the main
/// thread between frames instead, so a reply wakes the thread that handles it and nothing else.
///
/// The loop calls `Acquire` before its first wait and `Release` when it ends; in between, the
/// library's I/O runs only inside `RunFor`, on the main thread. What arrives during a frame waits
/// in the operating system's buffers until the frame ends.
class IdleReactor {
 public:
  virtual ~IdleReactor() = default;

  /// Takes the I/O over onto the calling thread (the main thread); blocks until the library's
  /// own thread has let go of it.
  virtual void Acquire() = 0;
  /// Runs I/O until some of it has run, `Interrupt` is called or `limit` passes (none: no limit).
  /// A zero `limit` runs the I/O that is ready and waits for nothing: the loop gives it such a
  /// turn after each frame that has the next one due at once, so that frames that always have
  /// work cannot hold the I/O off. False once the I/O has stopped for good (process exit): the
  /// loop then waits without it.
  virtual bool RunFor(std::optional<std::chrono::nanoseconds> limit) = 0;
  /// Makes a `RunFor` in progress, or the next one, return soon. Any thread.
  virtual void Interrupt() = 0;
  /// Gives the I/O back to the library's own thread.
  virtual void Release() = 0;
};

}  // namespace Engine
