#pragma once

#include <cstdint>
#include <string>

namespace Engine {

/// Stands in for the engine's time: the frame loop's clocks and the global time scale. Game time advances by the real
/// frame time multiplied by the global time scale; unscaled time ignores the scale. All readings come from the clock
/// given to `Player::SetClock`, so tests replace them.
///
/// Thread: engine main thread only, except `UnixMillis` (any thread).
class Time {
 public:
  /// Scaled seconds since the first frame.
  static double time();
  /// Scaled seconds of the current frame.
  static float deltaTime();
  static double unscaledTime();
  static float unscaledDeltaTime();
  /// Frames run so far; the first frame is frame 1.
  static std::int64_t frameCount();
  static float timeScale();
  /// Sets the global time scale (0 stops game time); a negative scale raises
  /// `Korvel::ArgumentError`.
  static void SetTimeScale(float scale);
  /// The device's wall clock in Unix milliseconds (UTC).
  static std::int64_t UnixMillis();
  /// The device's local date and time in the general format of its culture ("2026/12/27 9:05:07"),
  /// from the same clock; log lines of the launcher and the channel bridge begin with it. Any thread.
  static std::string LocalDateTimeText();
};

}  // namespace Engine
