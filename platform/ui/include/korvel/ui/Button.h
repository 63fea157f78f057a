#pragma once

#include <string>

#include "korvel/common/Event.h"
#include "korvel/ui/Container.h"

namespace Ui {

/// Stands in for the UI toolkit's button: a component with a title and click listeners.
///
/// Thread: engine main thread only.
class Button : public Container {
 public:
  std::string title;
  bool touchable = true;
  /// Click listeners, called in the order added.
  Korvel::Event<> onClick;

  /// A user's click: raises `onClick` when the button is touchable and shown. Returns whether
  /// it was raised.
  bool FireClick();
};

}  // namespace Ui
