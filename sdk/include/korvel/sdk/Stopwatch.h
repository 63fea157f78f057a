#pragma once

#include <chrono>
#include <cstdint>

#include "korvel/common/Clock.h"

namespace Korvel::Sdk {

/// Measures the time from its start to its first stop on a replaceable clock. A default-made
/// stopwatch is none (never started). Kept to 16 bytes: every pending request carries one.
///
/// Thread safety: one thread at a time.
class Stopwatch {
 public:
  /// None: not started.
  Stopwatch() = default;

  /// Starts (again) now on `clock`.
  void Start(const Korvel::Clock& clock) {
    start_ = clock.SteadyNow().time_since_epoch().count();
    elapsed_ = kRunning;
  }
  /// Whether the stopwatch was ever started.
  [[nodiscard]] bool IsStarted() const noexcept { return elapsed_ != kNone; }
  [[nodiscard]] bool IsRunning() const noexcept { return elapsed_ == kRunning; }

  /// Stops on `clock` (the first call only) and returns the elapsed whole milliseconds; 0 for a
  /// stopwatch that was never started.
  std::int32_t Stop(const Korvel::Clock& clock) {
    if (!IsStarted()) return 0;
    if (elapsed_ == kRunning) elapsed_ = clock.SteadyNow().time_since_epoch().count() - start_;
    const Korvel::Clock::Steady::duration elapsed(elapsed_);
    return static_cast<std::int32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
  }

 private:
  static constexpr Korvel::Clock::Steady::rep kNone = -2;
  static constexpr Korvel::Clock::Steady::rep kRunning = -1;

  Korvel::Clock::Steady::rep start_ = 0;
  Korvel::Clock::Steady::rep elapsed_ = kNone;
};

}  // namespace Korvel::Sdk
