#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "EngineFixture.h"
#include "LoopWatchdog.h"
#include "korvel/engine/Application.h"
#include "korvel/engine/Component.h"
#include "korvel/engine/GameObject.h"
#include "korvel/engine/IdleReactor.h"
#include "korvel/engine/MainThread.h"
#include "korvel/engine/Routine.h"
#include "korvel/engine/Time.h"

namespace {

using Korvel::Testing::EngineFixture;
using namespace std::chrono_literals;
using Engine::GameObject;
using Engine::MainThread;
using Engine::Player;
using Engine::Routine;

struct Host : Engine::Component {
  Host() {
    DeclareMethod("Tick", [this] { ++ticks; });
  }
  void Update() override { ++updates; }
  int ticks = 0;
  int updates = 0;
};

Routine WaitGameSeconds(float seconds) { co_await Engine::WaitForSeconds{seconds}; }
Routine WaitRealSeconds(float seconds) { co_await Engine::WaitForSecondsRealtime{seconds}; }
Routine WaitNextFrame() { co_await Engine::NextFrame{}; }
// The routine keeps the reference across suspensions, so the flag must outlive the routine and not
// just this call.
Routine WaitFlag(const bool& flag) {
  co_await Engine::WaitUntil{[&flag] { return flag; }};
}
// Has no timer of its own: the time until work has to come from the routine it awaits.
Routine WaitNested(float seconds) { co_await WaitGameSeconds(seconds); }

// The clock moves only when a test moves it; frames do not advance it.
class EventDrivenTest : public EngineFixture {
 protected:
  void SetUp() override {
    EngineFixture::SetUp();
    Player::SetClock(&clock);
    Player::Step();  // time 0
    host = GameObject::Create("host")->AddComponent<Host>();
    Player::Step();  // the host has started
  }

 public:
  std::shared_ptr<Host> host;
};

// Rounds to the nearest millisecond, so that tiny errors from float seconds and time scales do not
// fail a comparison. An absent wait stays absent and is not turned into zero, which would mean the
// opposite.
std::optional<std::chrono::milliseconds> WaitMillis() {
  const auto wait = Player::TimeUntilWork();
  if (!wait) return std::nullopt;
  return std::chrono::round<std::chrono::milliseconds>(*wait);
}

TEST_F(EventDrivenTest, NothingScheduledSleepsUntilWoken) { EXPECT_EQ(WaitMillis(), std::nullopt); }

TEST_F(EventDrivenTest, RepeatingCallCountsFromTheFrameStartAndFollowsTheTimeScale) {
  host->InvokeRepeating("Tick", 0, 1);
  EXPECT_EQ(WaitMillis(), 0ms) << "due at once";
  Player::Step();
  EXPECT_EQ(host->ticks, 1);
  EXPECT_EQ(WaitMillis(), 1000ms);
  clock.Advance(400ms);  // time that passed since the frame began
  EXPECT_EQ(WaitMillis(), 600ms);
  // The wait is reckoned from the start of the frame, not from now. The second of game time left
  // at that start takes 2000 ms at half speed, of which 400 have passed: 1600, and not 600 / 0.5 =
  // 1200.
  Engine::Time::SetTimeScale(0.5f);
  EXPECT_EQ(WaitMillis(), 1600ms) << "a second of game time is two real ones";
  Engine::Time::SetTimeScale(0);
  EXPECT_EQ(WaitMillis(), std::nullopt) << "game time stands still";
  Engine::Time::SetTimeScale(1);
  // Together with the earlier 400 ms this makes a full second since the frame began, so the call
  // is due.
  clock.Advance(600ms);
  EXPECT_EQ(WaitMillis(), 0ms);
  Player::Step();
  EXPECT_EQ(host->ticks, 2);
  host->CancelInvoke("Tick");
  EXPECT_EQ(WaitMillis(), std::nullopt);
}

TEST_F(EventDrivenTest, EachKindOfRoutineWaitSaysWhenItIsDue) {
  // Stays false throughout. Nobody can tell when a condition will turn true, so the expected wait
  // for it is a fixed checking interval and not a due time.
  bool flag = false;
  struct Case {
    const char* wait;
    std::function<Routine()> make;
    std::optional<std::chrono::milliseconds> expected;
  } cases[] = {
      {"game seconds", [] { return WaitGameSeconds(2); }, 2000ms},
      {"real seconds", [] { return WaitRealSeconds(3); }, 3000ms},
      {"next frame", [] { return WaitNextFrame(); }, 0ms},
      {"condition", [&flag] { return WaitFlag(flag); }, Player::kUnknownWaitCheck},
      {"nested routine waiting", [] { return WaitNested(5); }, 5000ms},
  };
  for (const Case& c : cases) {
    // Each case needs a fresh player: the earliest wait is the one reported, so a routine left
    // from the case before, such as the one due at 0 ms, would hide the longer waits after it.
    Player::Reset();
    Player::SetClock(&clock);
    Player::Step();
    auto owner = GameObject::Create("owner")->AddComponent<Host>();
    Player::Step();
    owner->StartCoroutine(c.make());
    EXPECT_EQ(WaitMillis(), c.expected) << c.wait;
  }
  // Real-time waits ignore the time scale; game-time waits follow it.
  Player::Reset();
  Player::SetClock(&clock);
  Player::Step();
  auto owner = GameObject::Create("owner")->AddComponent<Host>();
  Player::Step();
  Engine::Time::SetTimeScale(0.25f);
  owner->StartCoroutine(WaitRealSeconds(3));
  EXPECT_EQ(WaitMillis(), 3000ms);
  // Half a second of game time at scale 0.25 takes 0.5 / 0.25 = 2 real seconds. That is earlier
  // than the 3 seconds of the other routine, so it becomes the reported wait.
  owner->StartCoroutine(WaitGameSeconds(0.5f));
  EXPECT_EQ(WaitMillis(), 2000ms);
}

TEST_F(EventDrivenTest, AParentGoesOnInTheFrameAfterItsNestedRoutineEnded) {
  bool ended = false;
  // The flag is a parameter and not a capture, because captures live in the lambda object while
  // parameters are kept in the coroutine's own frame and stay valid after the lambda is gone.
  auto parent = [](bool& ended) -> Routine {
    co_await WaitGameSeconds(1);
    ended = true;
  };
  host->StartCoroutine(parent(ended));
  EXPECT_EQ(WaitMillis(), 1000ms);
  clock.Advance(1000ms);
  Player::Step();  // the child ends
  EXPECT_FALSE(ended);
  // The end of the child and the resumption of the parent take two frames. The parent is ready
  // now, so the next frame is due without delay and the loop must not go to sleep in between.
  EXPECT_EQ(WaitMillis(), 0ms);
  Player::Step();
  EXPECT_TRUE(ended);
  EXPECT_EQ(WaitMillis(), std::nullopt);
}

TEST_F(EventDrivenTest, FrameWorkOfItsOwnIsDueAtOnce) {
  struct Case {
    const char* work;
    std::function<void(EventDrivenTest&)> cause;
  } cases[] = {
      {"posted work", [](EventDrivenTest&) { MainThread::Post([] {}); }},
      {"a component to start", [](EventDrivenTest&) { GameObject::Create("new")->AddComponent<Host>(); }},
      {"an object to destroy", [](EventDrivenTest& test) { Engine::Object::Destroy(test.host->gameObject()); }},
      {"a quit", [](EventDrivenTest&) { Engine::Application::Quit(); }},
  };
  for (const Case& c : cases) {
    // Run again by hand for each case, since the case before may have destroyed the host or quit
    // the player. The assertion below makes sure that the zero measured later comes from the cause
    // alone.
    SetUp();
    ASSERT_EQ(WaitMillis(), std::nullopt) << c.work;
    c.cause(*this);
    EXPECT_EQ(WaitMillis(), 0ms) << c.work;
    Player::Step();
    // A quit leaves no further frame to ask about. The other causes must be used up by a single
    // frame, or the loop would keep spinning instead of sleeping.
    if (!Player::HasQuit()) {
      EXPECT_EQ(WaitMillis(), std::nullopt) << c.work << " was done by the frame";
    }
  }
}

TEST_F(EventDrivenTest, AWakeIsKeptUntilTheNextFrameBeginsAndThenForgotten) {
  // A limit of zero only polls, while no limit waits for as long as it takes.
  EXPECT_FALSE(MainThread::WaitForWake(0ns));
  // Joined before the wait, so the wake has surely come first. If it were not remembered, the
  // unlimited wait on the next line would hang.
  std::thread([] { MainThread::Wake(); }).join();
  EXPECT_TRUE(MainThread::WaitForWake(std::nullopt)) << "a wake before the wait is not lost";
  // Waiting does not use up the wake: a second look still finds it, and it takes the start of a
  // frame to clear it.
  EXPECT_TRUE(MainThread::WaitForWake(0ns));
  Player::Step();
  EXPECT_FALSE(MainThread::WaitForWake(0ns)) << "the frame handled it";
}

// The loop on the real clock: a wake from another thread, at any moment after a frame, runs one
// frame, and the loop runs none while nothing is due. A watchdog quits after a generous deadline
// if a wake is lost.
TEST_F(EventDrivenTest, TheLoopRunsAFrameForEachWakeAndNoneWhileIdle) {
  Player::SetClock(nullptr);
  const int before = host->updates;
  std::vector<std::thread> wakers;
  {
    Korvel::Testing::LoopWatchdog watchdog(20s);
    Player::Run({.frameRate = 0, .stop = [&] {
      if (host->updates - before >= 4) return true;
      wakers.emplace_back([] { MainThread::Wake(); });
      return false;
    }});
  }
  for (auto& waker : wakers) waker.join();
  EXPECT_FALSE(Player::HasQuit()) << "the watchdog had to end the loop: a wake was lost";
  EXPECT_EQ(host->updates - before, 4) << "one frame to begin with, then one per wake";
}

// Stands in for a network library's reactor: `RunFor` blocks until interrupted or its limit,
// the way a reactor waits for sockets; `ioWakes` of its runs "handle I/O" that queues an event
// and wakes the loop from the main thread itself, as a reply read there would.
class FakeReactor : public Engine::IdleReactor {
 public:
  void Acquire() override { ++acquired; }
  bool RunFor(std::optional<std::chrono::nanoseconds> limit) override {
    if (limit && limit->count() == 0) {  // a turn that waits for nothing
      ++turnsWithoutWaiting;
      return !stopped;
    }
    ++runs;
    if (std::this_thread::get_id() != mainThread) ++runsOffTheMainThread;
    if (ioWakes > 0) {
      --ioWakes;
      MainThread::Wake();
      return true;
    }
    if (stopped) return false;
    std::unique_lock lock(mutex_);
    blocked_ = true;
    changed_.notify_all();
    auto interrupted = [this] { return interrupts_ > handled_; };
    if (limit) {
      changed_.wait_for(lock, *limit, interrupted);
    } else {
      changed_.wait(lock, interrupted);
    }
    handled_ = interrupts_;
    blocked_ = false;
    return true;
  }
  void Interrupt() override {
    {
      std::lock_guard lock(mutex_);
      ++interrupts_;
    }
    changed_.notify_all();
  }
  void Release() override { ++released; }

  // Takes the lock because other threads may write the count.
  int Interrupts() {
    std::lock_guard lock(mutex_);
    return interrupts_;
  }
  // Until the loop is waiting inside `RunFor` (so a wake from now on must interrupt it).
  void WaitUntilBlocked() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return blocked_; });
  }

  std::thread::id mainThread = std::this_thread::get_id();
  int acquired = 0;
  int released = 0;
  int runs = 0;
  int turnsWithoutWaiting = 0;
  int runsOffTheMainThread = 0;
  int ioWakes = 0;
  bool stopped = false;

 private:
  std::mutex mutex_;
  // Serves two kinds of waiter, the loop inside RunFor and the threads in WaitUntilBlocked. Hence
  // notify_all: waking a single waiter could pick the one whose condition has not changed.
  std::condition_variable changed_;
  bool blocked_ = false;
  int interrupts_ = 0;
  int handled_ = 0;
};

class IdleReactorTest : public EventDrivenTest {
 protected:
  void SetUp() override {
    EventDrivenTest::SetUp();
    // The base set-up installs the clock that is moved by hand; these tests wait in real time, so
    // it is taken off again.
    Player::SetClock(nullptr);
    MainThread::SetIdleReactor(&reactor);
  }
  void TearDown() override {
    // The reactor is registered by its address and is a member of this fixture, so it has to be
    // withdrawn before the fixture is destroyed.
    MainThread::SetIdleReactor(nullptr);
    EventDrivenTest::TearDown();
  }

  // Runs the loop until `frames` more frames have run; `between` runs after each frame.
  void RunFrames(int frames, const std::function<void()>& between) {
    const int before = host->updates;
    Korvel::Testing::LoopWatchdog watchdog(20s);
    Player::Run({.frameRate = 0, .stop = [&] {
      if (host->updates - before >= frames) return true;
      between();
      return false;
    }});
    EXPECT_FALSE(Player::HasQuit()) << "the watchdog had to end the loop: a wake was lost";
    EXPECT_EQ(host->updates - before, frames);
  }

  FakeReactor reactor;
  std::vector<std::thread> threads;
};

TEST_F(IdleReactorTest, TheLoopWaitsInsideTheReactorAndOtherThreadsInterruptIt) {
  int frame = 0;
  RunFrames(5, [&] {
    // Alternates over the four calls as wake, post, wake, post, so both ways of ending the wait
    // are covered.
    const bool post = frame++ % 2 == 1;
    threads.emplace_back([this, post] {
      // Without this the wake could arrive before the loop has begun to wait, and the exact counts
      // of runs and interrupts below would depend on timing.
      reactor.WaitUntilBlocked();
      if (post) {
        MainThread::Post([] {});
      } else {
        MainThread::Wake();
      }
    });
  });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(reactor.acquired, 1) << "taken once, before the first wait";
  EXPECT_EQ(reactor.released, 1) << "given back when the loop ends";
  EXPECT_EQ(reactor.runs, 4) << "one wait inside the reactor per wake";
  EXPECT_EQ(reactor.runsOffTheMainThread, 0);
  EXPECT_EQ(reactor.Interrupts(), 4) << "every wake and every post from another thread interrupts it";
}

TEST_F(IdleReactorTest, IoOnTheMainThreadWakesTheLoopWithoutInterruptingItself) {
  // Frames two to four each follow a wake made inside RunFor by the main thread. That thread is
  // running and not blocked, so there is nothing to interrupt and the count must stay at zero.
  reactor.ioWakes = 3;
  RunFrames(4, [] {});
  EXPECT_EQ(reactor.runs, 3) << "each run that queued an event ends the wait";
  EXPECT_EQ(reactor.Interrupts(), 0);
  EXPECT_EQ(reactor.released, 1);
}

TEST_F(IdleReactorTest, AStoppedReactorLeavesTheLoopWaitingOnItsOwnCondition) {
  // RunFor now returns false without blocking, so the wakes below must reach the loop without the
  // reactor's help.
  reactor.stopped = true;
  RunFrames(3, [&] { threads.emplace_back([] { MainThread::Wake(); }); });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(reactor.released, 1);
}

Routine WaitFrames(int frames) {
  for (int frame = 0; frame < frames; ++frame) co_await Engine::NextFrame{};
}

// Frames that always have the next one due at once (a routine waiting for the next frame, or work
// a frame leaves for the next and wakes the loop for from its own thread) still give the reactor
// the loop holds a turn after each, one that waits for nothing: its I/O keeps pace with them.
TEST_F(IdleReactorTest, FramesThatAlwaysHaveWorkStillGiveTheReactorATurnAfterEach) {
  for (const bool byRoutine : {false, true}) {
    SCOPED_TRACE(byRoutine ? "a routine waiting for the next frame" : "a wake from the loop's own thread");
    reactor.turnsWithoutWaiting = 0;
    int frame = 0;
    RunFrames(6, [&] {
      if (++frame == 1) {  // an idle wait first: the loop then holds the reactor
        threads.emplace_back([this] {
          reactor.WaitUntilBlocked();
          MainThread::Wake();
        });
      } else if (!byRoutine) {
        MainThread::Wake();
      } else if (frame == 2) {
        host->StartCoroutine(WaitFrames(100));
      }
    });
    host->StopAllCoroutines();
    for (auto& thread : threads) thread.join();
    threads.clear();
    EXPECT_EQ(reactor.turnsWithoutWaiting, 4) << "after each of frames 2 to 5";
  }
}

TEST_F(IdleReactorTest, ALoopRunInsideAnotherLeavesTheReactorToTheOuterOne) {
  int calls = 0;
  RunFrames(5, [&] {
    if (++calls == 2) {  // the outer loop has waited once: it holds the reactor
      int inner = 0;
      Player::Run({.frameRate = 0, .stop = [&] {
        if (++inner == 2) return true;
        threads.emplace_back([] { MainThread::Wake(); });
        return false;
      }});
      EXPECT_EQ(reactor.acquired, 1);
      EXPECT_EQ(reactor.released, 0) << "the outer loop still holds it";
    }
    threads.emplace_back([] { MainThread::Wake(); });
  });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(reactor.acquired, 1);
  EXPECT_EQ(reactor.released, 1);
}

// The frame loop as the shell ships it, on the manual clock: the idle reactor stands for time
// passing, moving the clock by as much as the loop asks to wait, so every wait of the loop is
// counted in clock time and frames, never slept.
class PassingTime : public Engine::IdleReactor {
 public:
  explicit PassingTime(Korvel::ManualClock& clock) : clock_(clock) {}
  void Acquire() override {}
  bool RunFor(std::optional<std::chrono::nanoseconds> limit) override {
    if (limit && limit->count() == 0) return true;  // a turn that waits for nothing
    ++waits;
    if (!limit) {
      // A wait without end: nothing would ever wake this test's loop.
      ++endless;
      MainThread::Post([] { Engine::Application::Quit(); });
      return true;
    }
    clock_.Advance(std::chrono::ceil<std::chrono::milliseconds>(*limit));
    return true;
  }
  void Interrupt() override {}
  void Release() override {}

  int waits = 0;
  int endless = 0;

 private:
  Korvel::ManualClock& clock_;
};

// When each frame began, by the engine's clock, from the first one on.
struct FrameTimes : Engine::Component {
  void Update() override { at.push_back(Player::clock().SteadyNow()); }
  [[nodiscard]] std::vector<std::chrono::milliseconds> FromFirst() const {
    std::vector<std::chrono::milliseconds> since;
    for (const auto& time : at) since.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(time - at.front()));
    return since;
  }
  std::vector<Korvel::Clock::Steady::time_point> at;
};

Routine EveryFrame() {
  for (;;) co_await Engine::NextFrame{};
}

class FrameLoopTest : public EventDrivenTest {
 protected:
  void SetUp() override {
    EventDrivenTest::SetUp();
    MainThread::SetIdleReactor(&time);
    frames = GameObject::Create("frames")->AddComponent<FrameTimes>();
    Player::Step();  // started
    frames->at.clear();
  }
  void TearDown() override {
    MainThread::SetIdleReactor(nullptr);
    EventDrivenTest::TearDown();
  }

  PassingTime time{clock};
  std::shared_ptr<FrameTimes> frames;
};

using Millis = std::vector<std::chrono::milliseconds>;

TEST_F(FrameLoopTest, TheCapSpacesFramesThatAlwaysHaveWork) {
  host->StartCoroutine(EveryFrame());
  const Engine::LoopEnd end = Player::Run({.frameRate = 50, .stop = [&] { return frames->at.size() == 5; }});
  EXPECT_EQ(end, Engine::LoopEnd::Stopped);
  EXPECT_EQ(frames->FromFirst(), (Millis{0ms, 20ms, 40ms, 60ms, 80ms})) << "50 frames a second";
  EXPECT_EQ(time.endless, 0);
}

TEST_F(FrameLoopTest, UncappedFramesThatAlwaysHaveWorkRunBackToBack) {
  host->StartCoroutine(EveryFrame());
  Player::Run({.frameRate = 0, .stop = [&] { return frames->at.size() == 5; }});
  EXPECT_EQ(frames->FromFirst(), (Millis{0ms, 0ms, 0ms, 0ms, 0ms}));
  EXPECT_EQ(time.waits, 0) << "no wait at all";
}

TEST_F(FrameLoopTest, UnderTheCapAFrameRunsOnlyWhenWorkIsDue) {
  host->InvokeRepeating("Tick", 0.5f, 0.5f);
  Player::Run({.frameRate = 8, .stop = [&] { return host->ticks == 4; }});
  EXPECT_EQ(frames->FromFirst(), (Millis{0ms, 500ms, 1000ms, 1500ms, 2000ms})) << "not 8 frames a second";
  EXPECT_EQ(time.endless, 0);
}

TEST_F(FrameLoopTest, TheTimeLimitEndsAnIdleLoopWhenItPasses) {
  int limitReports = 0;
  const Engine::LoopEnd end = Player::Run({.timeLimit = 5000ms, .onTimeLimit = [&] { ++limitReports; }});
  EXPECT_EQ(end, Engine::LoopEnd::TimeLimit);
  EXPECT_EQ(limitReports, 1);
  EXPECT_TRUE(Player::HasQuit());
  EXPECT_EQ(frames->FromFirst(), (Millis{0ms, 5000ms, 5000ms})) << "the first frame, the one at the limit, the quit";
  EXPECT_EQ(time.endless, 0) << "the limit bounds the wait";
}

TEST_F(FrameLoopTest, TheDutiesRunAfterEveryFrameAndMayQuit) {
  host->StartCoroutine(EveryFrame());
  std::vector<std::size_t> framesSeen;
  const Engine::LoopEnd end = Player::Run({.afterFrame = [&] {
    framesSeen.push_back(frames->at.size());
    if (framesSeen.size() == 3) Engine::Application::Quit();
  }});
  EXPECT_EQ(end, Engine::LoopEnd::Quit);
  EXPECT_EQ(framesSeen, (std::vector<std::size_t>{1, 2, 3}));
  EXPECT_EQ(frames->at.size(), 4u) << "and the frame that applied the quit";
}

}  // namespace
