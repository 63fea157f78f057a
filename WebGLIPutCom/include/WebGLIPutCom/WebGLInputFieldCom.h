#pragma once

#include <memory>

#include "korvel/engine/Component.h"
#include "korvel/engine/SceneRef.h"

namespace Engine {
class Canvas;
class InputField;
class RectTransform;
class Text;
}  // namespace Engine

namespace Ui {
class Graph;
}

class WebGLInputField;

/// The component on the root of the built-in resource "WebGlInputPre": an engine input field
/// laid over a UI-toolkit text input by `WebGLInputField::CreaWebInput`.
///
/// When it wakes it takes the canvas and the rectangle transform of its own object, and draws
/// the canvas with the camera that draws the toolkit's stage. Registered for scene and prefab
/// files as "WebGLInputFieldCom" (stored fields `InputTextField` and `title`, both references).
///
/// Thread: engine main thread only.
class WebGLInputFieldCom : public Engine::Component {
 public:
  /// The input field that takes the text; its text component and value-changed event are used.
  Engine::SceneRef<Engine::InputField> InputTextField{"WebGLInputFieldCom", "InputTextField"};
  /// A caption the resource may carry; nothing here reads it.
  Engine::SceneRef<Engine::Text> title{"WebGLInputFieldCom", "title"};
  /// The rectangle of the component's own object; sized and pivoted over the covered input.
  std::shared_ptr<Engine::RectTransform> RectFrame;
  /// The toolkit object that holds the overlay in the toolkit's display list.
  std::shared_ptr<Ui::Graph> holder;

 protected:
  /// Takes the canvas (an object without one raises `Korvel::NullReferenceError`, which the
  /// engine logs), points its world camera at the toolkit's stage camera, takes the rectangle.
  void Awake() override;
  void Deserialize(Engine::SerializedFields& fields) override;

 private:
  friend class WebGLInputField;

  std::shared_ptr<Engine::Canvas> canvas;
};
