#pragma once

#include <string>
#include <thread>
#include <vector>

#include "ContentFixture.h"
#include "korvel/assets/EngineAssets.h"
#include "korvel/engine/Component.h"
#include "korvel/engine/Debug.h"
#include "korvel/engine/GameObject.h"
#include "korvel/engine/Player.h"
#include "korvel/engine/Routine.h"

namespace Korvel::Assets::Testing {

/// A component to start routines on.
struct RoutineHost : Engine::Component {};

/// A content fixture whose asset system is driven by the engine's frame loop alone: the test
/// never polls the asset system itself, it only runs frames.
class EngineContentFixture : public ContentFixture {
 protected:
  void SetUp() override {
    Engine::Player::Reset();
    Engine::Debug::SetEcho(nullptr);
    Engine::Debug::logMessageReceived += [this](const std::string& message, const std::string&, Engine::LogType type) {
      logged.push_back({message, type});
    };
    ContentFixture::SetUp();
    EngineAssets::Initialize(clock());
    host = Engine::GameObject::Create("host")->AddComponent<RoutineHost>();
    mainThread = std::this_thread::get_id();
  }

  void TearDown() override {
    ContentFixture::TearDown();
    Engine::Player::Reset();
  }

  /// Runs frames until `condition` holds, at most 20 s of real time.
  static bool RunUntil(const std::function<bool()>& condition) {
    return Engine::Player::RunUntil(condition, Engine::RunLimits{1'000'000, std::chrono::seconds(20)});
  }

  [[nodiscard]] std::vector<std::string> Logged(Engine::LogType type) const {
    std::vector<std::string> found;
    for (const auto& [message, kind] : logged) {
      if (kind == type) found.push_back(message);
    }
    return found;
  }

  std::shared_ptr<RoutineHost> host;
  std::thread::id mainThread;
  std::vector<std::pair<std::string, Engine::LogType>> logged;
};

}  // namespace Korvel::Assets::Testing
