// The UI toolkit's panels as text: the start scene's loading view, and its hint box when shown;
// and the loading view's tip, which follows the start-up's steps.
#include <algorithm>
#include <memory>

#include "korvel/engine/Object.h"
#include "korvel/shell/TerminalPresenter.h"
#include "korvel/shell/UiToolkitSource.h"
#include "korvel/ui/Button.h"
#include "korvel/ui/Container.h"
#include "korvel/ui/Package.h"
#include "korvel/ui/Panel.h"
#include "korvel/ui/TextField.h"

namespace Shell {
namespace {

// Adds an element and what lies under it to the screen, depth first. A hidden element hides its
// whole subtree. A button or text ends the descent, so a button's inner parts are not listed
// again, and a button that cannot be touched adds nothing.
void DescribeElement(const std::shared_ptr<Ui::Element>& element, Screen& screen) {
  if (!element || !element->IsShown()) return;
  if (auto button = element->AsButton()) {
    if (button->touchable) {
      // The screen's action does not keep the button alive; pressed after the button is gone, it
      // does nothing.
      std::weak_ptr<Ui::Button> weak = button;
      screen.buttons.push_back({button->title, [weak] {
                                  if (auto live = weak.lock()) live->FireClick();
                                }});
    }
    return;
  }
  if (auto text = element->AsTextField()) {
    // An input shows even when empty: with no text and the prompt Name it gives [Name], while an
    // empty plain text adds no line.
    if (auto input = element->AsTextInput()) {
      screen.lines.push_back("[" + (input->text().empty() ? input->promptText : input->text()) + "]");
    } else if (!text->text().empty()) {
      screen.lines.push_back(text->text());
    }
    return;
  }
  if (auto container = element->AsContainer()) {
    for (const auto& child : container->children()) DescribeElement(child, screen);
  }
}

class UiToolkitSource final : public ScreenSource {
 public:
  void Describe(Screen& screen) override {
    // Panels are looked up on each call, so none is held between calls.
    for (const auto& panel : Engine::Object::FindObjectsOfType<Ui::Panel>()) DescribeElement(panel->ui(), screen);
  }
};

}  // namespace

void AddUiToolkitSearchPath(const std::string& folder) { Ui::Package::AddSearchPath(folder); }

void AddUiToolkitSources(TerminalPresenter& presenter) { presenter.AddSource(std::make_unique<UiToolkitSource>()); }

// Without a panel, a tip container or its step controller, this does nothing. A step that names no
// page, such as an empty one, leaves the current page selected.
void ShowLoadingTip(const std::string& step) {
  auto panel = Engine::Object::FindObjectOfType<Ui::Panel>();
  auto view = panel ? panel->ui() : nullptr;
  auto tip = view ? view->GetChild("tip") : nullptr;
  auto tipBox = tip ? tip->AsContainer() : nullptr;
  auto steps = tipBox ? tipBox->GetController("step") : nullptr;
  if (!steps) return;
  const auto& pages = steps->pageNames();
  if (std::find(pages.begin(), pages.end(), step) != pages.end()) steps->SetSelectedPage(step);
}

}  // namespace Shell
