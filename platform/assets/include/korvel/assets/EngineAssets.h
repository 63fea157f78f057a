#pragma once

#include <memory>
#include <string>

#include "korvel/assets/AssetSystem.h"
#include "korvel/common/Clock.h"
#include "korvel/engine/GameObject.h"
#include "korvel/engine/Resources.h"

namespace Korvel::Assets {

/// The asset system as the engine's scripts use it: driven by the frame loop, its templates
/// instantiated as engine objects. (Library `korvel_assets_engine`.)
///
/// Thread safety: engine main thread only.
class EngineAssets {
 public:
  /// Initialises the asset system (`AssetSystem::Initialize(clock)`; an initialised system is
  /// kept) and joins it to the frame loop: each completion an I/O thread queues posts one
  /// `AssetSystem::Poll` to `Engine::MainThread`, so the next frame runs it at its start, before
  /// components update and routines resume. Operations complete, downloader callbacks are raised
  /// and awaiting coroutines resume there, on the main thread, with no per-frame call by the
  /// caller. A completion that throws is logged by the engine; the ones queued after it run in
  /// the next frame. The system's warnings go to the engine's log. Call it again after
  /// `AssetSystem::Destroy`.
  static void Initialize(const Clock& clock = Clock::System());

  /// True when the asset system is initialised and joined to the frame loop.
  [[nodiscard]] static bool Joined();

  /// The template at `address` of `package`, loaded synchronously, as an engine prefab named
  /// after the address's last part. None when the address is unknown, the file is not present
  /// locally or does not verify, or the asset is no template. Throws `Korvel::DecodingError`
  /// when the template is not JSON.
  static std::shared_ptr<Engine::Prefab> LoadTemplate(Package& package, const std::string& address);

  /// Loads the template at `address` (as `LoadTemplate`) and instantiates it with
  /// `Engine::Instantiate` under `parent` (the scene's root when null); its components wake
  /// before this returns. None, and no error, when there is no template at the address.
  /// Errors of the template's content (`Korvel::DecodingError`) pass to the caller.
  static std::shared_ptr<Engine::GameObject> InstantiateTemplate(
      Package& package, const std::string& address, const std::shared_ptr<Engine::GameObject>& parent = nullptr);
};

}  // namespace Korvel::Assets
