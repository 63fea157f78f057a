#pragma once

// A fresh engine for each test, its log lines captured instead of echoed.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "korvel/common/Clock.h"
#include "korvel/engine/Debug.h"
#include "korvel/engine/Player.h"

namespace Korvel::Testing {

/// How the engine's time moves in a test.
enum class EngineTime {
  Manual,  ///< on `clock`, which moves `kFrameStep` before each frame and whenever the test moves it
  Real,    ///< on the system clock
};

/// The engine fixture, over `Base` (a GoogleTest fixture of one's own, such as one that serves
/// content). `SetUp` resets the engine and starts capturing its log before `Base::SetUp` runs;
/// `TearDown` resets it after `Base::TearDown`.
template <class Base = ::testing::Test>
class BasicEngineFixture : public Base {
 protected:
  static constexpr std::chrono::milliseconds kFrameStep{100};

  struct Line {
    std::string message;
    std::string stack;
    Engine::LogType type;
  };

  explicit BasicEngineFixture(EngineTime time = EngineTime::Manual) : time_(time) {}

  void SetUp() override {
    Engine::Player::Reset();
    Engine::Debug::SetEcho(nullptr);
    if (time_ == EngineTime::Manual) Engine::Player::UseManualClock(&clock, kFrameStep);
    Engine::Debug::logMessageReceived +=
        [this](const std::string& message, const std::string& stack, Engine::LogType type) {
          lines.push_back({message, stack, type});
        };
    Base::SetUp();
  }
  void TearDown() override {
    Base::TearDown();
    Engine::Player::Reset();
    Engine::Player::SetClock(nullptr);
  }

  /// The messages logged as `type`, in order.
  [[nodiscard]] std::vector<std::string> Messages(Engine::LogType type) const {
    std::vector<std::string> found;
    for (const auto& line : lines) {
      if (line.type == type) found.push_back(line.message);
    }
    return found;
  }
  /// Whether any message logged holds `needle`.
  [[nodiscard]] bool Logged(const std::string& needle) const {
    for (const auto& line : lines) {
      if (line.message.find(needle) != std::string::npos) return true;
    }
    return false;
  }

  Korvel::ManualClock clock;
  std::vector<Line> lines;

 private:
  EngineTime time_;
};

using EngineFixture = BasicEngineFixture<>;

}  // namespace Korvel::Testing
