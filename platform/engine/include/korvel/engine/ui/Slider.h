#pragma once

#include "korvel/engine/Component.h"
#include "korvel/engine/ui/PersistentEvent.h"

namespace Engine {

/// Stands in for the engine UI's slider, by default from 0 to 1. Setting the value clamps it and raises
/// `onValueChanged` when it changed.
///
/// Thread: engine main thread only.
class Slider : public Component {
 public:
  float minValue = 0;
  float maxValue = 1;
  PersistentEvent<float> onValueChanged;

  [[nodiscard]] float value() const noexcept { return value_; }
  void SetValue(float value);
  /// The value as a share of the range (0 to 1).
  [[nodiscard]] float normalizedValue() const noexcept;

 protected:
  void Deserialize(SerializedFields& fields) override;

 private:
  float value_ = 0;
};

}  // namespace Engine
