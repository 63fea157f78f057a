/*
 * Gives a test a reset engine, a manual clock it controls and a record of what the engine logs.
 * SetUp resets the player, turns log echo off, installs the clock and subscribes a handler that
 * appends to `lines`; Messages and Logged then search that record. TearDown resets the engine
 * first and detaches the clock second, because the clock is a member and dies with the fixture.
 */
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "korvel/common/Clock.h"
#include "korvel/engine/Debug.h"
#include "korvel/engine/Player.h"

namespace Korvel::Runtime::Testing {

/// A fresh engine per test: a manual clock stepping `kFrameStep` per frame, log lines captured.
class EngineFixture : public ::testing::Test {
 protected:
  static constexpr std::chrono::milliseconds kFrameStep{100};

  struct Line {
    std::string message;
    Engine::LogType type;
  };

  void SetUp() override {
    Engine::Player::Reset();
    Engine::Debug::SetEcho(nullptr);
    Engine::Player::UseManualClock(&clock, kFrameStep);
    Engine::Debug::logMessageReceived += [this](const std::string& message, const std::string&, Engine::LogType type) {
      lines.push_back({message, type});
    };
  }
  void TearDown() override {
    Engine::Player::Reset();
    Engine::Player::SetClock(nullptr);
  }

  [[nodiscard]] std::vector<std::string> Messages(Engine::LogType type) const {
    std::vector<std::string> found;
    for (const auto& line : lines) {
      if (line.type == type) found.push_back(line.message);
    }
    return found;
  }
  // Matches a substring in a line of whatever log type; Messages filters by type and returns whole
  // texts.
  [[nodiscard]] bool Logged(const std::string& needle) const {
    for (const auto& line : lines) {
      if (line.message.find(needle) != std::string::npos) return true;
    }
    return false;
  }

  Korvel::ManualClock clock;
  std::vector<Line> lines;
};

}  // namespace Korvel::Runtime::Testing
