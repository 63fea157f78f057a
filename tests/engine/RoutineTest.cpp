#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "EngineFixture.h"
#include "korvel/common/Errors.h"
#include "korvel/common/Task.h"
#include "korvel/engine/Component.h"
#include "korvel/engine/GameObject.h"
#include "korvel/engine/Routine.h"
#include "korvel/engine/Time.h"

namespace {

using Korvel::Testing::EngineFixture;
using Engine::GameObject;
using Engine::Player;
using Engine::Routine;

struct Host : Engine::Component {};

// The smallest thing a routine can wait for as an operation: it offers isDone(), and the routine
// goes on in a frame that finds it true.
struct Flag {
  bool done = false;
  [[nodiscard]] bool isDone() const { return done; }
};

class RoutineTest : public EngineFixture {
 protected:
  void SetUp() override {
    EngineFixture::SetUp();
    Player::UseManualClock(&clock, std::chrono::milliseconds(250));
    Player::Step();  // time 0
    host = GameObject::Create("host")->AddComponent<Host>();
  }
  std::shared_ptr<Host> host;
  std::vector<std::string> trace;
};

// The list is held by reference in the coroutine frame, so it must outlive the routine. The same
// holds for the reference parameters of the other routines here.
Routine Seconds(std::vector<std::string>& trace) {
  trace.push_back("begin");
  co_await Engine::WaitForSeconds{1};
  trace.push_back("after 1s at " + std::to_string(Engine::Time::time()));
  co_await Engine::NextFrame{};
  trace.push_back("next frame " + std::to_string(Engine::Time::frameCount()));
}

TEST_F(RoutineTest, RunsAtOnceToItsFirstWaitThenResumesInFrameOrder) {
  Routine routine = Seconds(trace);
  EXPECT_TRUE(trace.empty());  // nothing happens until it is started
  auto handle = host->StartCoroutine(std::move(routine));
  EXPECT_EQ(trace, (std::vector<std::string>{"begin"}));
  Player::RunFrames(3);  // 0.75 s
  EXPECT_EQ(trace.size(), 1u);
  Player::RunFrames(1);  // 1.0 s
  ASSERT_EQ(trace.size(), 2u);
  EXPECT_EQ(trace[1], "after 1s at " + std::to_string(1.0));
  // The frame number is taken after the second step ran, so the third must carry exactly this
  // number plus one.
  const auto frame = Engine::Time::frameCount();
  Player::RunFrames(1);
  ASSERT_EQ(trace.size(), 3u);
  EXPECT_EQ(trace[2], "next frame " + std::to_string(frame + 1));
  EXPECT_TRUE(handle.IsDone());
}

Routine Inner(std::vector<std::string>& trace) {
  trace.push_back("inner start");
  co_await Engine::NextFrame{};
  trace.push_back("inner end");
}

Routine Outer(std::vector<std::string>& trace, Flag& flag) {
  co_await Inner(trace);
  trace.push_back("outer after inner");
  co_await flag;
  trace.push_back("outer after operation");
}

TEST_F(RoutineTest, NestedRoutineAndOperationWaits) {
  Flag flag;
  host->StartCoroutine(Outer(trace, flag));
  EXPECT_EQ(trace, (std::vector<std::string>{"inner start"}));
  // Outer does not go on in the frame in which Inner ends: frame 1 adds "inner end" and frame 2
  // "outer after inner".
  Player::RunFrames(1);
  EXPECT_EQ(trace, (std::vector<std::string>{"inner start", "inner end"}));
  Player::RunFrames(1);
  EXPECT_EQ(trace.back(), "outer after inner");
  // The flag is still false, so three more frames leave the trace at its three entries.
  Player::RunFrames(3);
  EXPECT_EQ(trace.size(), 3u);
  flag.done = true;
  Player::RunFrames(1);
  EXPECT_EQ(trace.back(), "outer after operation");
}

Routine Throwing(std::vector<std::string>& trace) {
  co_await Engine::NextFrame{};
  trace.push_back("throwing");
  throw std::runtime_error("routine failed");
}

Routine CatchesNested(std::vector<std::string>& trace) {
  try {
    co_await Throwing(trace);
  } catch (const std::runtime_error& error) {
    trace.push_back(std::string("caught ") + error.what());
  }
}

Korvel::Task<void> FailsLater(Korvel::Completion<int>& completion) {
  co_await completion;
  throw std::runtime_error("task failed");
}

Routine AwaitsFailingTask(Korvel::Completion<int>& completion) { co_await FailsLater(completion); }

TEST_F(RoutineTest, AFailedTaskIsLoggedOnceWhetherARoutineAwaitsItOrNothingDoes) {
  Korvel::Completion<int> dropped;
  (void)FailsLater(dropped);  // started, then nothing holds it
  Korvel::Completion<int> awaited;
  host->StartCoroutine(AwaitsFailingTask(awaited));
  Player::RunFrames(1);
  dropped.Set(1);
  awaited.Set(1);
  Player::RunFrames(2);
  const auto errors = Messages(Engine::LogType::Exception);
  ASSERT_EQ(errors.size(), 2u) << "once for the dropped task, once for the routine that it failed";
  EXPECT_NE(errors[0].find("task failed"), std::string::npos);
  EXPECT_NE(errors[1].find("task failed"), std::string::npos);
}

TEST_F(RoutineTest, AnErrorEndsTheRoutineAndIsLoggedOrReachesTheParent) {
  // The same error is met twice. Without a parent it ends up in the log, while the nested one is
  // thrown out of the parent's co_await and caught there, which is why a single logged exception
  // is expected for two throws.
  host->StartCoroutine(Throwing(trace));
  host->StartCoroutine(CatchesNested(trace));
  Player::RunFrames(3);
  EXPECT_EQ(Messages(Engine::LogType::Exception).size(), 1u);
  EXPECT_EQ(trace, (std::vector<std::string>{"throwing", "throwing", "caught routine failed"}));
}

Routine Forever(int& count) {
  for (;;) {
    ++count;
    co_await Engine::NextFrame{};
  }
}

TEST_F(RoutineTest, RoutinesEndWithTheirComponentAndCanBeStopped) {
  int a = 0;
  int b = 0;
  auto other = GameObject::Create("other")->AddComponent<Host>();
  host->StartCoroutine(Forever(a));
  auto handle = other->StartCoroutine(Forever(b));
  Player::RunFrames(2);
  // One count comes from the start itself and two from the frames.
  EXPECT_EQ(a, 3);
  // The two routines end in different ways: the first because its object is destroyed, the second
  // by its handle. Both counters must then stay at 3.
  Engine::Object::DestroyImmediate(host->gameObject());
  other->StopCoroutine(handle);
  EXPECT_TRUE(handle.IsDone());
  Player::RunFrames(2);
  EXPECT_EQ(a, 3);
  EXPECT_EQ(b, 3);
}

TEST_F(RoutineTest, ARoutineStartsOnceAndNotOnAnInactiveObject) {
  int count = 0;
  Routine routine = Forever(count);
  host->StartCoroutine(std::move(routine));
  // The first start took the routine over, so the variable is empty and cannot be started again.
  EXPECT_THROW(host->StartCoroutine(std::move(routine)),
               Korvel::InvalidOperationError);  // NOLINT(bugprone-use-after-move)
  host->gameObject()->SetActive(false);
  // On an inactive object the start does not throw. It logs an error and returns a handle that is
  // already done.
  auto handle = host->StartCoroutine(Forever(count));
  EXPECT_TRUE(handle.IsDone());
  EXPECT_EQ(Messages(Engine::LogType::Error).size(), 1u);
}

// Puts a task between the routine and the completion, so the value has to travel through both.
Korvel::Task<int> LaterValue(Korvel::Completion<int>& completion) { co_return co_await completion; }

Routine AwaitsTask(Korvel::Completion<int>& completion, std::vector<std::string>& trace) {
  int value = co_await LaterValue(completion);
  trace.push_back("value " + std::to_string(value));
}

TEST_F(RoutineTest, WaitsForAnAsynchronousMethodAndTakesItsValue) {
  Korvel::Completion<int> completion;
  host->StartCoroutine(AwaitsTask(completion, trace));
  Player::RunFrames(2);
  EXPECT_TRUE(trace.empty());
  completion.Set(42);
  EXPECT_TRUE(trace.empty());  // resumed by the frame loop, not by the completer
  Player::RunFrames(1);
  EXPECT_EQ(trace, (std::vector<std::string>{"value 42"}));
}

TEST_F(RoutineTest, WaitForSecondsFollowsTheTimeScaleRealtimeDoesNot) {
  // The lambdas capture nothing and take the list as a parameter: captures live in the closure
  // object and not in the coroutine frame.
  auto scaled = [](std::vector<std::string>& out) -> Routine {
    co_await Engine::WaitForSeconds{1};
    out.push_back("scaled");
  };
  auto realtime = [](std::vector<std::string>& out) -> Routine {
    co_await Engine::WaitForSecondsRealtime{1};
    out.push_back("realtime");
  };
  Engine::Time::SetTimeScale(0);
  host->StartCoroutine(scaled(trace));
  host->StartCoroutine(realtime(trace));
  // Eight frames are 2 s of real time but 0 s of scaled time, so just the realtime wait ends. At
  // scale 1 the next four frames supply the full second the other one still needs.
  Player::RunFrames(8);
  EXPECT_EQ(trace, (std::vector<std::string>{"realtime"}));
  Engine::Time::SetTimeScale(1);
  Player::RunFrames(4);
  EXPECT_EQ(trace, (std::vector<std::string>{"realtime", "scaled"}));
}

}  // namespace
