#pragma once

#include <string>

#include "korvel/engine/Component.h"
#include "korvel/engine/Math.h"

namespace Engine {

/// Where text sits in its rectangle.
enum class TextAnchor : int {
  UpperLeft = 0,
  UpperCenter = 1,
  UpperRight = 2,
  MiddleLeft = 3,
  MiddleCenter = 4,
  MiddleRight = 5,
  LowerLeft = 6,
  LowerCenter = 7,
  LowerRight = 8,
};

/// Stands in for the engine UI's text label.
///
/// Thread: engine main thread only.
class Text : public Component {
 public:
  std::string text;
  TextAnchor alignment = TextAnchor::UpperLeft;
  int fontSize = 14;
  Color color{0.196f, 0.196f, 0.196f, 1};
  std::string font;

 protected:
  void Deserialize(SerializedFields& fields) override;
};

}  // namespace Engine
