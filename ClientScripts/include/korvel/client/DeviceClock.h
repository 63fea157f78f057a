#pragma once

#include "korvel/common/Clock.h"

namespace Korvel::Runtime {

/// The device clock the connection runtime reads (Unix milliseconds for the time-out test and the
/// signed token). The system clock unless a test installs another.
///
/// Thread safety: any thread; install before the clock is read concurrently elsewhere.
[[nodiscard]] const Clock& DeviceClock() noexcept;

/// Installs `clock` (which must outlive its use); null restores the system clock.
void SetDeviceClock(const Clock* clock) noexcept;

}  // namespace Korvel::Runtime
