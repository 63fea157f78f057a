#pragma once

#include "korvel/engine/Component.h"
#include "korvel/engine/Math.h"

namespace Engine {

/// Stands in for the engine UI's rectangle transform. The rectangle of a UI object: anchors (0 to 1 of the parent's
/// rectangle), pivot (0 to 1 of its own), the size beyond what the anchors span (`sizeDelta`) and the position of the
/// pivot relative to the anchors. Plain settings: layout is left to whoever presents the UI.
///
/// Thread: engine main thread only.
class RectTransform : public Component {
 public:
  Vector2 anchorMin{0.5f, 0.5f};
  Vector2 anchorMax{0.5f, 0.5f};
  Vector2 pivot{0.5f, 0.5f};
  Vector2 sizeDelta{100, 100};
  Vector2 anchoredPosition{0, 0};

 protected:
  void Deserialize(SerializedFields& fields) override;
};

}  // namespace Engine
