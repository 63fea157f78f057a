// A game module for the boot tests: its "GameEntry" lays the browser text-input overlay over a
// toolkit text input, as a game does, logs what it finds and ends the app.
#include <exception>
#include <memory>
#include <string>

#include "WebGLIPutCom/WebGLInputField.h"
#include "korvel/engine/Application.h"
#include "korvel/engine/Component.h"
#include "korvel/engine/Debug.h"
#include "korvel/engine/GameObject.h"
#include "korvel/engine/ui/Canvas.h"
#include "korvel/engine/ui/InputField.h"
#include "korvel/hotupdate/EngineRegistrar.h"
#include "korvel/hotupdate/Module.h"
#include "korvel/ui/Container.h"
#include "korvel/ui/Graph.h"
#include "korvel/ui/Stage.h"
#include "korvel/ui/TextField.h"

namespace {

const char* YesNo(bool value) { return value ? "yes" : "no"; }

class InputOverlayEntry final : public Engine::Component {
 protected:
  // The form is the container's only child, at index 0, so an overlay placed right after it must
  // sit at index 1. The checks run inside the try, and both outcomes go on to the Quit at the end.
  void Start() override {
    auto parent = std::make_shared<Ui::Container>();
    auto form = std::make_shared<Ui::TextInput>();
    parent->AddChild(form);
    form->SetSize(240, 40);
    try {
      auto overlay = WebGLInputField::CreaWebInput(
          form, [](const std::string& text) { Engine::Debug::Log("InputOverlay: heard '" + text + "'"); });
      const bool nextToForm = overlay->holder && parent->GetChildAt(1) == overlay->holder;
      const auto canvas = overlay->gameObject()->GetComponent<Engine::Canvas>();
      // The two null checks keep a missing camera from reading as a match: without them, a null
      // worldCamera and a null stage camera would compare equal and be logged as "yes".
      const bool stageCamera = canvas && canvas->worldCamera && canvas->worldCamera == Ui::StageCamera::main();
      Engine::Debug::Log(std::string("InputOverlay: made; next to the form: ") + YesNo(nextToForm) +
                         "; form hidden: " + YesNo(!form->visible()) + "; stage camera: " + YesNo(stageCamera));
      // Typing comes after the summary line, so text the callback hears is logged below it.
      overlay->InputTextField->Type("typed");
    } catch (const std::exception& error) {
      Engine::Debug::LogError(std::string("InputOverlay: not made: ") + error.what());
    }
    // Outside the try, so the app also ends when the overlay could not be made and the catch has
    // logged why.
    Engine::Application::Quit();
  }
};

}  // namespace

// On a version mismatch the entry returns 1 before it touches the registrar, so nothing is
// registered.
KORVEL_MODULE_ENTRY {
  if (abiVersion != Korvel::HotUpdate::kModuleAbiVersion) return 1;
  registrar->Register<InputOverlayEntry>("GameEntry");
  return 0;
}
