#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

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
  /// Runs until the application quits, pacing frames to `frameInterval` of real time. Posted
  /// work runs the next frame early; events of I/O threads are dispatched by the next frame.
  static void Run(std::chrono::milliseconds frameInterval = std::chrono::milliseconds(16));

  /// Runs frames event driven, with no fixed rate, until the application quits or `stop` holds
  /// (asked after each frame): after a frame the thread sleeps until the next one has work
  /// (`TimeUntilWork`) or an I/O thread posts work or calls `MainThread::Wake`, so a queued reply
  /// is dispatched at once and an idle game costs nothing between its timers. With an idle
  /// reactor registered (`MainThread::SetIdleReactor`), it sleeps inside that reactor, running
  /// the library's I/O on this thread, and hands it back when it returns; after a frame that has
  /// the next one due at once, it gives the reactor a turn that waits for nothing.
  static void RunEventDriven(const std::function<bool()>& stop = {});

  /// How long the event-driven loop may sleep before the next frame has work, by the engine's
  /// clock: zero when work is posted or waiting (components to start, objects to destroy, a scene
  /// load, a quit, a routine waiting for the next frame or for a nested routine that has ended);
  /// else the time until the earliest delayed or repeating call, routine wait in game or real
  /// time, or `kUnknownWaitCheck` while a routine waits on a condition, an operation or a task
  /// the engine cannot see into. None when nothing is scheduled (sleep until woken). Game time
  /// stands still at time scale 0, so what waits for it is not counted then.
  static std::optional<std::chrono::nanoseconds> TimeUntilWork();

  /// How often an event-driven loop checks the routine waits it cannot see into.
  static constexpr std::chrono::milliseconds kUnknownWaitCheck{16};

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
