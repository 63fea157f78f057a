/*
 * Drives the engine's frames and exposes its clock and frame times. The frame loops go through
 * Step, which claims the main thread and advances the one World; they differ in when they stop and
 * how they wait between frames. Clock, time scale, frame counters and the quit flag live in that
 * World, so a change made through Player shows at once in what Time reports.
 */
#include "korvel/engine/Player.h"

#include <fmt/format.h>

#include <algorithm>
#include <ctime>
#include <thread>

#include "detail/Deadline.h"
#include "detail/IdleReactorHold.h"
#include "detail/World.h"
#include "korvel/common/Errors.h"
#include "korvel/engine/Application.h"
#include "korvel/engine/MainThread.h"
#include "korvel/engine/Time.h"

namespace Engine {

namespace detail {
void ClaimMainThread();
}

bool Player::Step() {
  detail::ClaimMainThread();
  return detail::World::Get().Step();
}

// Returns the frames actually run: fewer than asked when a quit comes midway, and 0 for a zero or
// negative count.
std::int64_t Player::RunFrames(std::int64_t frames) {
  std::int64_t ran = 0;
  while (ran < frames && !HasQuit()) {
    Step();
    ++ran;
  }
  return ran;
}

// The wall-time limit uses the real steady clock, not the engine's, so a manual clock can neither
// stall nor hasten it. The condition is tested before and after each step, and once more when the
// frames run out.
bool Player::RunUntil(const std::function<bool()>& condition, RunLimits limits) {
  const auto deadline = std::chrono::steady_clock::now() + limits.wallTime;
  for (std::int64_t frame = 0; frame < limits.maxFrames; ++frame) {
    if (condition()) return true;
    if (HasQuit() || std::chrono::steady_clock::now() >= deadline) return false;
    Step();
    if (condition()) return true;
    // Let I/O threads make progress without spinning: a bounded wait for posted work.
    MainThread::WaitForWork(std::chrono::milliseconds(1));
  }
  return condition();
}

LoopEnd Player::Run(const FrameLoop& loop) {
  using std::chrono::nanoseconds;
  detail::IdleReactorHold reactor;
  auto now = [] { return clock().SteadyNow(); };
  // At 60 frames a second this is 16,666,666 ns; a rate of zero or less means no cap.
  const nanoseconds interval =
      loop.frameRate > 0 ? nanoseconds(std::chrono::seconds(1)) / loop.frameRate : nanoseconds(0);
  std::optional<Korvel::Clock::Steady::time_point> limitAt;
  if (loop.timeLimit) limitAt = now() + *loop.timeLimit;
  while (!HasQuit()) {
    const auto frameStart = now();
    Step();
    if (HasQuit()) break;
    if (loop.afterFrame) loop.afterFrame();
    // Asked before the time limit, so a frame that meets both ends the loop as Stopped.
    if (loop.stop && loop.stop()) return LoopEnd::Stopped;
    if (limitAt && now() >= *limitAt) {
      if (loop.onTimeLimit) loop.onTimeLimit();
      Application::Quit();
      Step();  // the quit callbacks run at the end of this frame
      return LoopEnd::TimeLimit;
    }
    reactor.Take();
    // The cap: only I/O until one interval has passed since this frame began.
    auto nextFrame = frameStart + interval;
    if (limitAt) nextFrame = std::min(nextFrame, *limitAt);
    bool ranIo = false;
    for (const detail::Deadline cap(std::max(nanoseconds(0), nextFrame - now())); !cap.Passed(); ranIo = true) {
      MainThread::RunIoFor(*cap.Left());
    }
    // Then until the next frame has work.
    std::optional<nanoseconds> wait = TimeUntilWork();
    // With a limit set, the wait is bounded even when the world has nothing scheduled.
    if (limitAt) {
      const nanoseconds left = std::max(nanoseconds(0), *limitAt - now());
      wait = wait ? std::min(*wait, left) : left;
    }
    if (wait && wait->count() <= 0) {
      if (!ranIo) reactor.Poll();  // the I/O this thread holds keeps its pace while every frame has work
      continue;
    }
    MainThread::WaitForWake(wait);
  }
  return LoopEnd::Quit;
}

std::optional<std::chrono::nanoseconds> Player::TimeUntilWork() {
  if (MainThread::HasWork()) return std::chrono::nanoseconds(0);
  const std::optional<double> seconds = detail::World::Get().SecondsUntilWork();
  if (!seconds) return std::nullopt;
  constexpr double kLongest = 24 * 3600.0;  // a call a year away need not count in nanoseconds
  // Rounded up, so the frame after the wait finds its work due rather than a hair early.
  return std::chrono::ceil<std::chrono::nanoseconds>(std::chrono::duration<double>(std::min(*seconds, kLongest)));
}

void Player::SetClock(Korvel::Clock* clock) {
  auto& world = detail::World::Get();
  world.clock = clock != nullptr ? clock : &Korvel::Clock::System();
  world.manual_clock = nullptr;
  // A frame time read from the old clock cannot be compared with one from the new clock.
  world.last_frame.reset();
}

Korvel::Clock& Player::clock() { return *detail::World::Get().clock; }

void Player::UseManualClock(Korvel::ManualClock* clock, std::chrono::milliseconds step) {
  // SetClock comes first because it clears manual_clock. A null clock ends manual mode and brings
  // back the system clock; any other pointer is kept as it is, so that clock must outlive its use
  // here.
  SetClock(clock);
  auto& world = detail::World::Get();
  world.manual_clock = clock;
  world.manual_step = step;
}

bool Player::HasQuit() { return detail::World::Get().has_quit; }

void Player::Reset() { detail::World::Get().Reset(); }

// ---------------------------------------------------------------------------------------------

double Time::time() { return detail::World::Get().time; }
float Time::deltaTime() { return detail::World::Get().delta_time; }
double Time::unscaledTime() { return detail::World::Get().unscaled_time; }
float Time::unscaledDeltaTime() { return detail::World::Get().unscaled_delta_time; }
std::int64_t Time::frameCount() { return detail::World::Get().frame_count; }
float Time::timeScale() { return detail::World::Get().time_scale; }
void Time::SetTimeScale(float scale) {
  // Written as a negation so that NaN, for which >= is false, is refused too.
  if (!(scale >= 0)) throw Korvel::ArgumentError("the time scale must be zero or more", "scale");
  detail::World::Get().time_scale = scale;
}
std::int64_t Time::UnixMillis() { return detail::World::Get().clock->UnixMillis(); }

std::string Time::LocalDateTimeText() {
  const auto seconds = static_cast<std::time_t>(UnixMillis() / 1000);
  std::tm local{};
  localtime_r(&seconds, &local);
  // tm_year counts from 1900 and tm_mon from 0. Month, day and hour are not padded: 9 h 5 min 2 s
  // prints as 9:05:02.
  return fmt::format("{}/{}/{} {}:{:02}:{:02}", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                     local.tm_min, local.tm_sec);
}

}  // namespace Engine
