/*
 * Loads a camera's stored settings and puts the engine's own component types into the registry
 * under the names that ComponentRegistry::Create looks up.
 */
#include "korvel/engine/Camera.h"
#include "korvel/engine/ComponentRegistry.h"
#include "korvel/engine/SerializedFields.h"
#include "korvel/engine/ui/Button.h"
#include "korvel/engine/ui/Canvas.h"
#include "korvel/engine/ui/InputField.h"
#include "korvel/engine/ui/RectTransform.h"
#include "korvel/engine/ui/Slider.h"
#include "korvel/engine/ui/Text.h"

namespace Engine {

void Camera::Deserialize(SerializedFields& fields) {
  fields.Read("orthographicSize", orthographicSize);
  fields.Read("orthographic", orthographic);
  fields.Read("depth", depth);
}

namespace detail {
// EnsureBuiltins calls this once, on the first use of the registry. A type missing from this list
// cannot be created by name until something else registers it.
void RegisterBuiltinComponents() {
  ComponentRegistry::Register<Camera>("Camera");
  ComponentRegistry::Register<Canvas>("Canvas");
  ComponentRegistry::Register<RectTransform>("RectTransform");
  ComponentRegistry::Register<Text>("Text");
  ComponentRegistry::Register<Button>("Button");
  ComponentRegistry::Register<Slider>("Slider");
  ComponentRegistry::Register<InputField>("InputField");
}
}  // namespace detail

}  // namespace Engine
