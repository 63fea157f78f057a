#pragma once

#include <string>
#include <thread>
#include <vector>

#include "ContentFixture.h"
#include "EngineFixture.h"
#include "korvel/assets/EngineAssets.h"
#include "korvel/engine/Component.h"
#include "korvel/engine/GameObject.h"
#include "korvel/engine/Routine.h"

namespace Korvel::Assets::Testing {

/// A component to start routines on.
struct RoutineHost : Engine::Component {};

/// A content fixture whose asset system is driven by the engine's frame loop alone: the test
/// never polls the asset system itself, it only runs frames, on the real clock.
class EngineContentFixture : public Korvel::Testing::BasicEngineFixture<ContentFixture> {
 protected:
  EngineContentFixture() : BasicEngineFixture(Korvel::Testing::EngineTime::Real) {}

  void SetUp() override {
    BasicEngineFixture::SetUp();
    // The content fixture's clock (`clock` is the engine's manual one, unused on the real clock).
    EngineAssets::Initialize(ContentFixture::clock());
    host = Engine::GameObject::Create("host")->AddComponent<RoutineHost>();
    mainThread = std::this_thread::get_id();
  }

  /// Runs frames until `condition` holds, at most 20 s of real time.
  static bool RunUntil(const std::function<bool()>& condition) {
    return Engine::Player::RunUntil(condition, Engine::RunLimits{1'000'000, std::chrono::seconds(20)});
  }

  std::shared_ptr<RoutineHost> host;
  std::thread::id mainThread;
};

}  // namespace Korvel::Assets::Testing
