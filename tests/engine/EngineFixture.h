/*
 * Gives engine tests a common start and end. SetUp resets the player, then installs the clock and
 * a log listener; lines logged during the test land in `lines`, which Messages filters by type.
 * TearDown resets again and detaches the clock.
 */
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "korvel/common/Clock.h"
#include "korvel/common/Errors.h"
#include "korvel/engine/Debug.h"
#include "korvel/engine/Player.h"

/// A fresh engine per test: manual clock stepping 100 ms per frame, log lines captured.
class EngineTest : public ::testing::Test {
 protected:
  struct Line {
    std::string message;
    std::string stack;
    Engine::LogType type;
  };

  void SetUp() override {
    Engine::Player::Reset();
    Engine::Debug::SetEcho(nullptr);
    Engine::Player::UseManualClock(&clock, std::chrono::milliseconds(100));
    Engine::Debug::logMessageReceived +=
        [this](const std::string& message, const std::string& stack, Engine::LogType type) {
          lines.push_back({message, stack, type});
        };
  }
  void TearDown() override {
    Engine::Player::Reset();
    // The clock is a member of the fixture, so the engine must let go of its pointer before the
    // test object is destroyed.
    Engine::Player::SetClock(nullptr);
  }

  [[nodiscard]] std::vector<std::string> Messages(Engine::LogType type) const {
    std::vector<std::string> found;
    for (const auto& line : lines) {
      if (line.type == type) found.push_back(line.message);
    }
    return found;
  }

  Korvel::ManualClock clock;
  std::vector<Line> lines;
};
