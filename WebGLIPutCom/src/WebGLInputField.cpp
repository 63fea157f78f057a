#include "WebGLIPutCom/WebGLInputField.h"

#include <string>
#include <utility>

#include "korvel/common/Errors.h"
#include "korvel/engine/Resources.h"
#include "korvel/engine/ui/Canvas.h"
#include "korvel/engine/ui/InputField.h"
#include "korvel/engine/ui/RectTransform.h"
#include "korvel/engine/ui/Text.h"
#include "korvel/ui/Container.h"
#include "korvel/ui/Graph.h"
#include "korvel/ui/TextField.h"

namespace {

// The toolkit aligns horizontally only; the overlay's text is always vertically centred.
Engine::TextAnchor MiddleAnchorFor(Ui::AlignType align) {
  switch (align) {
    case Ui::AlignType::Left:
      return Engine::TextAnchor::MiddleLeft;
    case Ui::AlignType::Center:
      return Engine::TextAnchor::MiddleCenter;
    default:
      return Engine::TextAnchor::MiddleRight;
  }
}

[[noreturn]] void MissingPart(const std::string& part) {
  throw Korvel::NullReferenceError(std::string(WebGLInputField::ResourceName) + " has no " + part);
}

}  // namespace

std::shared_ptr<WebGLInputFieldCom> WebGLInputField::CreaWebInput(const std::shared_ptr<Ui::TextInput>& form,
                                                                  std::function<void(const std::string&)> action) {
  // 1. A fresh instance at the scene's root; it wakes while it is built.
  auto prefab = Engine::Resources::Load(ResourceName);
  if (!prefab) throw Korvel::ArgumentNullError(ResourceName);
  auto root = Engine::Instantiate(prefab);
  auto instance = root ? root->GetComponent<WebGLInputFieldCom>() : nullptr;
  if (!instance) {
    // Not an overlay at all: leave nothing of it behind.
    Engine::Object::DestroyImmediate(root);
    MissingPart("WebGLInputFieldCom on its root");
  }
  // Every part the overlay is wired through, checked before the form is touched, so that a
  // broken resource never leaves a hidden form or a half-placed overlay behind.
  if (!instance->canvas) MissingPart("canvas");
  if (!instance->RectFrame) MissingPart("rectangle transform");
  if (!instance->InputTextField) MissingPart("input field");
  if (!instance->InputTextField->textComponent) MissingPart("text component on its input field");

  // 2-4. A toolkit graph wrapping the instance, directly above the form in its parent.
  auto wrapper = std::make_shared<Ui::NativeWrapper>(instance->gameObject());
  auto graph = std::make_shared<Ui::Graph>();
  if (!form) throw Korvel::NullReferenceError("no form to cover");
  auto parent = form->parent();
  if (!parent) throw Korvel::NullReferenceError("the form to cover has no parent");
  parent->AddChildAt(graph, static_cast<std::size_t>(parent->GetChildIndex(form) + 1));

  // 5-7. The form's place, in this order: pivot, size, position.
  graph->SetPivot(form->pivot().x, form->pivot().y);
  graph->SetSize(form->width(), form->height());
  graph->SetPosition(form->x(), form->y(), form->z());
  graph->SetNativeObject(wrapper);
  instance->holder = graph;

  // 8. The overlay's rectangle follows the graph.
  instance->RectFrame->pivot = graph->pivot();
  instance->RectFrame->sizeDelta = graph->size();

  // 9. Only the overlay is seen from now on.
  form->SetVisible(false);

  // 10-11. The form's look, not its content.
  auto& text = *instance->InputTextField->textComponent;
  const Ui::TextFormat& format = form->textFormat;
  text.alignment = MiddleAnchorFor(format.align);
  text.fontSize = format.size;
  text.color = format.color;

  // 12. The caller hears every change; the form's text stays as it was.
  if (action) instance->InputTextField->onValueChanged.AddListener(std::move(action));

  return instance;
}
