#include "WebGLIPutCom/WebGLInputFieldCom.h"

#include "korvel/common/Errors.h"
#include "korvel/engine/ComponentRegistry.h"
#include "korvel/engine/SerializedFields.h"
#include "korvel/engine/ui/Canvas.h"
#include "korvel/engine/ui/InputField.h"
#include "korvel/engine/ui/RectTransform.h"
#include "korvel/engine/ui/Text.h"
#include "korvel/ui/Stage.h"

namespace {
const Engine::RegisterComponent<WebGLInputFieldCom> registration("WebGLInputFieldCom");
}  // namespace

void WebGLInputFieldCom::Awake() {
  canvas = GetComponent<Engine::Canvas>();
  if (!canvas) throw Korvel::NullReferenceError("WebGLInputFieldCom: no canvas on '" + name() + "'");
  // Drawn by the camera that draws the toolkit's stage, so the overlay lines up with the input.
  canvas->worldCamera = Ui::StageCamera::main();
  RectFrame = GetComponent<Engine::RectTransform>();
}

void WebGLInputFieldCom::Deserialize(Engine::SerializedFields& fields) {
  fields.Ref(InputTextField);
  fields.Ref(title);
}
