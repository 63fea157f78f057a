#pragma once

#include <memory>

#include "korvel/engine/Camera.h"
#include "korvel/engine/Component.h"

namespace Engine {

enum class RenderMode : int { ScreenSpaceOverlay = 0, ScreenSpaceCamera = 1, WorldSpace = 2 };

/// Stands in for the engine UI's canvas: the root of a piece of engine UI; `worldCamera` is the camera that draws it.
///
/// Thread: engine main thread only.
class Canvas : public Component {
 public:
  RenderMode renderMode = RenderMode::ScreenSpaceOverlay;
  std::shared_ptr<Camera> worldCamera;
  int sortingOrder = 0;

 protected:
  void Deserialize(SerializedFields& fields) override;
};

}  // namespace Engine
