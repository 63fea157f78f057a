#pragma once

#include <memory>
#include <string>

#include "korvel/engine/Camera.h"

namespace Ui {

class Element;

/// Stands in for the UI toolkit's configuration: settings for the whole process. Main thread.
struct Config {
  /// The font of every text whose format names none.
  static inline std::string defaultFont;
};

/// Stands in for the UI toolkit's stage: which element has the keyboard focus.
///
/// Thread: engine main thread only.
class Stage {
 public:
  [[nodiscard]] static std::shared_ptr<Element> focus();
  /// Moves the focus (null clears it), raising the focus-out and focus-in events of text inputs.
  static void SetFocus(const std::shared_ptr<Element>& element);
};

/// Stands in for the UI toolkit's stage camera: the camera that draws the toolkit's stage: a camera on an object "Stage
/// Camera" that is kept across scene loads, made on first use (again if it was destroyed).
///
/// Thread: engine main thread only.
class StageCamera {
 public:
  [[nodiscard]] static std::shared_ptr<Engine::Camera> main();
};

}  // namespace Ui
