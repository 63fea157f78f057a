#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

#include "korvel/common/Event.h"

namespace Korvel {

/// The clocks of the process: a monotonic one for durations and time-outs, and the device's wall
/// clock in Unix milliseconds. Code reads time only through a `Clock`, so tests can replace it.
///
/// Thread safety: every member may be called from any thread.
class Clock {
 public:
  using Steady = std::chrono::steady_clock;

  virtual ~Clock() = default;

  [[nodiscard]] virtual Steady::time_point SteadyNow() const = 0;
  [[nodiscard]] virtual std::int64_t UnixMillis() const = 0;

  /// Raised, on the thread that moves it, each time the clock is moved by hand (a `ManualClock`;
  /// the real clocks never are). A thread that sleeps until a deadline on this clock subscribes,
  /// so that it wakes and reads the time again.
  mutable Event<> Moved;

  /// The real clocks of the machine.
  static Clock& System();
};

class SystemClock final : public Clock {
 public:
  [[nodiscard]] Steady::time_point SteadyNow() const override { return Steady::now(); }
  [[nodiscard]] std::int64_t UnixMillis() const override {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  }
};

inline Clock& Clock::System() {
  static SystemClock clock;
  return clock;
}

/// A clock that moves only when told to; both readings advance together.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(std::int64_t unix_millis = 1'700'000'000'000) : unix_millis_(unix_millis) {}

  [[nodiscard]] Steady::time_point SteadyNow() const override {
    return Steady::time_point(std::chrono::milliseconds(steady_millis_.load(std::memory_order_acquire)));
  }
  [[nodiscard]] std::int64_t UnixMillis() const override { return unix_millis_.load(std::memory_order_acquire); }

  void Advance(std::chrono::milliseconds by) {
    steady_millis_.fetch_add(by.count(), std::memory_order_acq_rel);
    unix_millis_.fetch_add(by.count(), std::memory_order_acq_rel);
    Moved.Raise();
  }

  /// Moves the wall clock alone, as a device whose clock is set by hand.
  void SetUnixMillis(std::int64_t unix_millis) {
    unix_millis_.store(unix_millis, std::memory_order_release);
    Moved.Raise();
  }

 private:
  std::atomic<std::int64_t> steady_millis_{0};
  std::atomic<std::int64_t> unix_millis_;
};

}  // namespace Korvel
