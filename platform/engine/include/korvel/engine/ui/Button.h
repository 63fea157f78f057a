#pragma once

#include <string>

#include "korvel/engine/Component.h"
#include "korvel/engine/ui/PersistentEvent.h"

namespace Engine {

/// Stands in for the engine UI's push button. `onClick` holds the calls stored in the scene and the
/// listeners added by code; `onClick.RemoveAllListeners()` removes only the latter.
///
/// Thread: engine main thread only.
class Button : public Component {
 public:
  PersistentEvent<> onClick;
  bool interactable = true;

  /// A user's click: raises `onClick` when the button is interactable and its object is active.
  /// Returns whether it was raised.
  bool Click();
  /// The text of the first label among the button's object and its children ("" when none).
  [[nodiscard]] std::string Label() const;

 protected:
  void Deserialize(SerializedFields& fields) override;
};

}  // namespace Engine
