#pragma once

#include "korvel/engine/Component.h"

namespace Engine {

/// Stands in for the engine's camera. Headless: it draws nothing, but UI layers refer to the camera that would draw
/// them.
///
/// Thread: engine main thread only.
class Camera : public Component {
 public:
  float orthographicSize = 5;
  bool orthographic = true;
  int depth = 0;

 protected:
  void Deserialize(SerializedFields& fields) override;
};

}  // namespace Engine
