#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

#include "korvel/common/Clock.h"

namespace Engine {

/// Bounds of `Player::RunUntil`: whichever comes first.
struct RunLimits {
  std::int64_t maxFrames = 1'000'000;
  std::chrono::milliseconds wallTime{10'000};
};

/// Stands in for the engine's player loop. Each frame, in this order: advance time; run work posted to the main thread
/// (web-request completions, messages to objects); start components woken since the last frame;
/// update every active component; run repeating and delayed calls that are due; resume routines
/// whose waits hold; at the end of the frame apply ordinary destroys, a pending scene load and a
/// pending quit (quit callbacks, then the loop stops).
///
/// Thread: the main thread, which is the thread that runs the first frame.
class Player {
 public:
  /// Runs one frame; false once the application has quit. Calling it from inside a frame raises
  /// `Korvel::InvalidOperationError`.
  static bool Step();
  /// Runs `frames` frames (fewer when the application quits); returns how many ran.
  static std::int64_t RunFrames(std::int64_t frames);

  /// Runs frames until `condition` holds (checked before each frame), the application quits or a
  /// limit is reached. Between frames it waits for posted work for at most a millisecond instead
  /// of spinning. Returns whether the condition held.
  static bool RunUntil(const std::function<bool()>& condition, RunLimits limits = {});
  /// Runs until the application quits, pacing frames to `frameInterval` of real time.
  static void Run(std::chrono::milliseconds frameInterval = std::chrono::milliseconds(16));

  /// The clock every reading of the engine comes from (not owned). Default: the system clock.
  static void SetClock(Korvel::Clock* clock);
  static Korvel::Clock& clock();
  /// With a manual clock: advance it by `step` before each frame, so N frames take N steps.
  static void UseManualClock(Korvel::ManualClock* clock, std::chrono::milliseconds step);

  [[nodiscard]] static bool HasQuit();

  /// Destroys every object at once (kept ones included), clears queues, calls, routines,
  /// preferences cache, log handlers and quit state, and resets time (scale 1). For tests and
  /// for the shell between runs.
  static void Reset();
};

}  // namespace Engine
