#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include "EngineFixture.h"
#include "LoopWatchdog.h"
#include "korvel/engine/Application.h"
#include "korvel/engine/Component.h"
#include "korvel/engine/GameObject.h"
#include "korvel/engine/MainThread.h"
#include "korvel/engine/Routine.h"
#include "korvel/engine/Time.h"

namespace {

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
Routine WaitFlag(const bool& flag) {
  co_await Engine::WaitUntil{[&flag] { return flag; }};
}
Routine WaitNested(float seconds) { co_await WaitGameSeconds(seconds); }

// The clock moves only when a test moves it; frames do not advance it.
class EventDrivenTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    Player::SetClock(&clock);
    Player::Step();  // time 0
    host = GameObject::Create("host")->AddComponent<Host>();
    Player::Step();  // the host has started
  }

 public:
  std::shared_ptr<Host> host;
};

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
  Engine::Time::SetTimeScale(0.5f);
  EXPECT_EQ(WaitMillis(), 1600ms) << "a second of game time is two real ones";
  Engine::Time::SetTimeScale(0);
  EXPECT_EQ(WaitMillis(), std::nullopt) << "game time stands still";
  Engine::Time::SetTimeScale(1);
  clock.Advance(600ms);
  EXPECT_EQ(WaitMillis(), 0ms);
  Player::Step();
  EXPECT_EQ(host->ticks, 2);
  host->CancelInvoke("Tick");
  EXPECT_EQ(WaitMillis(), std::nullopt);
}

TEST_F(EventDrivenTest, EachKindOfRoutineWaitSaysWhenItIsDue) {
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
  owner->StartCoroutine(WaitGameSeconds(0.5f));
  EXPECT_EQ(WaitMillis(), 2000ms);
}

TEST_F(EventDrivenTest, AParentGoesOnInTheFrameAfterItsNestedRoutineEnded) {
  bool ended = false;
  auto parent = [](bool& ended) -> Routine {
    co_await WaitGameSeconds(1);
    ended = true;
  };
  host->StartCoroutine(parent(ended));
  EXPECT_EQ(WaitMillis(), 1000ms);
  clock.Advance(1000ms);
  Player::Step();  // the child ends
  EXPECT_FALSE(ended);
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
    SetUp();
    ASSERT_EQ(WaitMillis(), std::nullopt) << c.work;
    c.cause(*this);
    EXPECT_EQ(WaitMillis(), 0ms) << c.work;
    Player::Step();
    if (!Player::HasQuit()) {
      EXPECT_EQ(WaitMillis(), std::nullopt) << c.work << " was done by the frame";
    }
  }
}

TEST_F(EventDrivenTest, AWakeIsKeptUntilTheNextFrameBeginsAndThenForgotten) {
  EXPECT_FALSE(MainThread::WaitForWake(0ns));
  std::thread([] { MainThread::Wake(); }).join();
  EXPECT_TRUE(MainThread::WaitForWake(std::nullopt)) << "a wake before the wait is not lost";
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
    Player::RunEventDriven([&] {
      if (host->updates - before >= 4) return true;
      wakers.emplace_back([] { MainThread::Wake(); });
      return false;
    });
  }
  for (auto& waker : wakers) waker.join();
  EXPECT_FALSE(Player::HasQuit()) << "the watchdog had to end the loop: a wake was lost";
  EXPECT_EQ(host->updates - before, 4) << "one frame to begin with, then one per wake";
}

}  // namespace
