#include "korvel/engine/Camera.h"
#include "korvel/engine/ComponentRegistry.h"
#include "korvel/engine/SerializedFields.h"

namespace Engine {

void Camera::Deserialize(SerializedFields& fields) {
  fields.Read("orthographicSize", orthographicSize);
  fields.Read("orthographic", orthographic);
  fields.Read("depth", depth);
}

namespace detail {
void RegisterBuiltinComponents() {
  ComponentRegistry::Register<Camera>("Camera");
}
}  // namespace detail

}  // namespace Engine
