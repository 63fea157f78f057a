#pragma once

#include <chrono>
#include <cstdint>

#include "korvel/common/Clock.h"

namespace Korvel::Sdk {

/// Measures the time from its start to its first stop on a replaceable clock.
///
/// Thread safety: one thread at a time.
class Stopwatch {
 public:
  /// Starts now on `clock`, which must outlive the stopwatch.
  explicit Stopwatch(const Korvel::Clock& clock) : clock_(&clock), start_(clock.SteadyNow()) {}

  /// Stops (the first call only) and returns the elapsed whole milliseconds.
  std::int32_t Stop() {
    if (!stopped_) {
      elapsed_ = clock_->SteadyNow() - start_;
      stopped_ = true;
    }
    return static_cast<std::int32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed_).count());
  }
  [[nodiscard]] bool IsRunning() const noexcept { return !stopped_; }

 private:
  const Korvel::Clock* clock_;
  Korvel::Clock::Steady::time_point start_;
  Korvel::Clock::Steady::duration elapsed_{};
  bool stopped_ = false;
};

}  // namespace Korvel::Sdk
