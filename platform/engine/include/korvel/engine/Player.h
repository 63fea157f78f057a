#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

#include "korvel/common/Clock.h"

namespace Engine {

/// What the frame loop does besides its frames, and how often it may run them.
struct FrameLoop {
  /// The cap a game runs at unless it is told otherwise.
  static constexpr int kDefaultFrameRate = 60;

  /// The most frames a second; 0 for no cap.
  int frameRate = kDefaultFrameRate;
  /// The host's own duties, run on the main thread after each frame (show the screen, take the
  /// keys typed, look at signals). They may quit the application; the loop then runs the frame
  /// that applies the quit and ends.
  std::function<void()> afterFrame;
  /// Asked after `afterFrame`: true ends the loop, and the application goes on.
  std::function<bool()> stop;
  /// How long the loop may run, by the engine's clock. When it has passed, `onTimeLimit` runs,
  /// the application quits and the loop ends after the frame that applies the quit.
  std::optional<std::chrono::milliseconds> timeLimit;
  std::function<void()> onTimeLimit;
};

/// How a run of the frame loop ended.
enum class LoopEnd { Quit, Stopped, TimeLimit };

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

  /// A test driver: runs frames until `condition` holds (checked before each frame), the
  /// application quits or a limit is reached. Between frames it waits for posted work for at most a millisecond instead
  /// of spinning. Returns whether the condition held.
  static bool RunUntil(const std::function<bool()>& condition, RunLimits limits = {});
  /// The frame loop, the one a game ships with: runs frames until the application quits, `stop`
  /// holds or the time limit passes. After a frame and its `afterFrame` it sleeps until the next
  /// frame has work (`TimeUntilWork`), an I/O thread posts work or calls `MainThread::Wake`, or
  /// the time limit; so a queued reply is dispatched by the next frame and an idle game costs
  /// nothing between its timers. Frames start at most `frameRate` times a second: until one
  /// interval has passed since the last frame began, the loop only runs I/O, whatever is due.
  ///
  /// With an idle reactor registered (`MainThread::SetIdleReactor`), it waits inside that reactor,
  /// running the library's I/O on this thread, and hands it back when it returns; after a frame
  /// that has the next one due at once, it gives the reactor a turn that waits for nothing.
  static LoopEnd Run(const FrameLoop& loop = {});

  /// How long the frame loop may sleep before the next frame has work, by the engine's
  /// clock: zero when work is posted or waiting (components to start, objects to destroy, a scene
  /// load, a quit, a routine waiting for the next frame or for a nested routine that has ended);
  /// else the time until the earliest delayed or repeating call, routine wait in game or real
  /// time, or `kUnknownWaitCheck` while a routine waits on a condition, an operation or a task
  /// the engine cannot see into. None when nothing is scheduled (sleep until woken). Game time
  /// stands still at time scale 0, so what waits for it is not counted then.
  static std::optional<std::chrono::nanoseconds> TimeUntilWork();

  /// How often the frame loop checks the routine waits it cannot see into.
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
