#include <gtest/gtest.h>

#include <vector>

#include "EngineFixture.h"
#include "korvel/common/Errors.h"
#include "korvel/engine/Component.h"
#include "korvel/engine/GameObject.h"
#include "korvel/engine/Time.h"

namespace {

using Korvel::Testing::EngineFixture;
using Engine::GameObject;
using Engine::Player;

class Ticker : public Engine::Component {
 public:
  Ticker() {
    DeclareMethod("Tick", [this] { ticks.push_back(Engine::Time::time()); });
    DeclareMethod("StopSelf", [this] {
      ++stops;
      // Cancels the very call that is running, so the repetition has to end after one run.
      CancelInvoke("StopSelf");
    });
    DeclareMethod("Boom", [] { throw std::runtime_error("boom"); });
  }
  std::vector<double> ticks;
  int stops = 0;
};

// Frames of a quarter second: times add up exactly in binary.
class InvokeTest : public EngineFixture {
 protected:
  void SetUp() override {
    EngineFixture::SetUp();
    Player::UseManualClock(&clock, std::chrono::milliseconds(250));
  }
};

TEST_F(InvokeTest, RepeatingCallRunsAtOnceThenEveryPeriodUntilCancelled) {
  auto ticker = GameObject::Create("t")->AddComponent<Ticker>();
  Player::RunFrames(1);  // time 0
  ticker->InvokeRepeating("Tick", 0, 1);
  EXPECT_TRUE(ticker->IsInvoking("Tick"));
  Player::RunFrames(1);  // time 0.25: first run without delay
  ASSERT_EQ(ticker->ticks.size(), 1u);
  Player::RunFrames(12);  // up to 3.25 s
  // The first run waits for the next frame, at 0.25, but the period counts from time 0, when the
  // call was scheduled. Later runs therefore fall on 1, 2 and 3 and not on 1.25, 2.25 and 3.25.
  EXPECT_EQ(ticker->ticks, (std::vector<double>{0.25, 1, 2, 3}));
  ticker->CancelInvoke("Tick");
  EXPECT_FALSE(ticker->IsInvoking("Tick"));
  Player::RunFrames(30);
  EXPECT_EQ(ticker->ticks.size(), 4u);
}

TEST_F(InvokeTest, DelayedCallRunsOnceAndFollowsTheTimeScale) {
  auto ticker = GameObject::Create("t")->AddComponent<Ticker>();
  Player::RunFrames(1);
  Engine::Time::SetTimeScale(0.5f);
  ticker->Invoke("Tick", 1);
  // At half speed a frame adds 0.125 s, so the eighth frame is the one that reaches the delay of 1
  // s.
  Player::RunFrames(7);  // 0.875 s of game time
  EXPECT_TRUE(ticker->ticks.empty());
  Player::RunFrames(1);
  EXPECT_EQ(ticker->ticks.size(), 1u);
  EXPECT_FALSE(ticker->IsInvoking("Tick"));
  Player::RunFrames(40);
  EXPECT_EQ(ticker->ticks.size(), 1u);
}

TEST_F(InvokeTest, CancelFromInsideTheCallAndWithTheComponent) {
  auto ticker = GameObject::Create("t")->AddComponent<Ticker>();
  ticker->InvokeRepeating("StopSelf", 0, 0.25f);
  ticker->InvokeRepeating("Tick", 0, 0.25f);
  Player::RunFrames(5);
  EXPECT_EQ(ticker->stops, 1);
  // The period equals the length of a frame, so five frames give five runs, undisturbed by the
  // other call cancelling itself.
  EXPECT_EQ(ticker->ticks.size(), 5u);
  Engine::Object::DestroyImmediate(ticker);
  // The shared pointer keeps the destroyed component's memory, so it can still be asked.
  EXPECT_FALSE(ticker->IsInvoking("Tick"));
  Player::RunFrames(5);
  EXPECT_EQ(ticker->ticks.size(), 5u);
}

TEST_F(InvokeTest, UnknownMethodLogsAnErrorAndAFailingCallKeepsRepeating) {
  auto ticker = GameObject::Create("t")->AddComponent<Ticker>();
  ticker->InvokeRepeating("Missing", 0, 1);
  // An unknown name is reported when the call is scheduled, not when it would fall due, and
  // nothing is left waiting.
  EXPECT_FALSE(ticker->IsInvoking("Missing"));
  EXPECT_EQ(Messages(Engine::LogType::Error).size(), 1u);
  ticker->InvokeRepeating("Boom", 0, 0.25f);
  Player::RunFrames(3);
  EXPECT_EQ(Messages(Engine::LogType::Exception).size(), 3u);
  EXPECT_TRUE(ticker->IsInvoking("Boom"));
  // A period of zero is refused with an exception, unlike an unknown name, which is only logged.
  EXPECT_THROW(ticker->InvokeRepeating("Tick", 0, 0), Korvel::ArgumentError);
}

}  // namespace
