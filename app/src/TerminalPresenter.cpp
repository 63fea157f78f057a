#include "korvel/shell/TerminalPresenter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>

#include "korvel/engine/Component.h"
#include "korvel/engine/GameObject.h"
#include "korvel/engine/Object.h"
#include "korvel/engine/ui/Button.h"
#include "korvel/engine/ui/InputField.h"
#include "korvel/engine/ui/Slider.h"
#include "korvel/engine/ui/Text.h"

namespace Shell {
namespace {

// The roots of the loaded scene that carry something active, in hierarchy order.
std::vector<std::shared_ptr<Engine::GameObject>> ActiveRoots() {
  std::vector<std::shared_ptr<Engine::GameObject>> roots;
  std::set<const Engine::GameObject*> seen;
  for (const auto& component : Engine::Object::FindObjectsOfType<Engine::Component>()) {
    auto object = component->gameObject();
    if (!object) continue;
    auto root = object->root();
    if (root && seen.insert(root.get()).second) roots.push_back(root);
  }
  return roots;
}

void DescribeObject(const std::shared_ptr<Engine::GameObject>& object, Screen& screen) {
  if (!object->activeSelf()) return;
  if (auto button = object->GetComponent<Engine::Button>()) {
    if (button->interactable) {
      std::weak_ptr<Engine::Button> weak = button;
      screen.buttons.push_back({button->Label(), [weak] {
                                  if (auto live = weak.lock()) live->Click();
                                }});
    }
    return;  // its label is the button's own
  }
  if (auto slider = object->GetComponent<Engine::Slider>())
    screen.lines.push_back(ProgressBar(slider->normalizedValue()));
  if (auto input = object->GetComponent<Engine::InputField>()) {
    screen.lines.push_back("[" + input->text() + "]");
  } else if (auto text = object->GetComponent<Engine::Text>()) {
    std::string value = text->text;
    std::size_t start = 0;
    while (start <= value.size() && !value.empty()) {  // one screen line per text line
      std::size_t end = value.find('\n', start);
      screen.lines.push_back(value.substr(start, end == std::string::npos ? std::string::npos : end - start));
      if (end == std::string::npos) break;
      start = end + 1;
    }
  }
  for (const auto& child : object->children()) DescribeObject(child, screen);
}

std::shared_ptr<Engine::GameObject> ChildAt(const std::shared_ptr<Engine::GameObject>& object, std::size_t index) {
  return object && index < object->childCount() ? object->GetChild(index) : nullptr;
}

}  // namespace

std::string ProgressBar(float share, int width) {
  if (!(share >= 0)) share = 0;  // NaN too
  share = std::min(share, 1.0f);
  const int filled = static_cast<int>(std::lround(share * static_cast<float>(width)));
  std::string bar = "[";
  for (int i = 0; i < width; ++i) bar += i < filled ? '#' : '-';
  char percent[8];
  std::snprintf(percent, sizeof percent, "%4d%%", static_cast<int>(std::lround(share * 100)));
  return bar + "]" + percent;
}

std::string Screen::Text() const {
  std::string text;
  for (const auto& line : lines) text += line + "\n";
  for (std::size_t i = 0; i < buttons.size(); ++i) {
    text += (i == 0 ? "" : "  ") + std::string("[") + std::to_string(i + 1) + "] " + buttons[i].label;
  }
  if (!buttons.empty()) text += "\n";
  return text;
}

void EngineUiSource::Describe(Screen& screen) {
  for (const auto& root : ActiveRoots()) DescribeObject(root, screen);
}

TerminalPresenter::TerminalPresenter(std::ostream& out) : out_(out) {}

void TerminalPresenter::AddSource(std::unique_ptr<ScreenSource> source) { sources_.push_back(std::move(source)); }

const Screen& TerminalPresenter::Present() {
  Screen screen;
  for (auto& source : sources_) source->Describe(screen);
  screen_ = std::move(screen);
  std::string text = screen_.Text();
  if (text != shown_) {
    shown_ = text;
    out_ << "==== screen ====\n" << text << std::flush;
  }
  return screen_;
}

bool TerminalPresenter::Press(char key) {
  if (key < '1' || key > '9') return false;
  const auto index = static_cast<std::size_t>(key - '1');
  if (index >= screen_.buttons.size()) return false;
  out_ << "> " << screen_.buttons[index].label << "\n" << std::flush;
  screen_.buttons[index].click();
  return true;
}

bool TerminalPresenter::AnswerQuestion() {
  if (!answer_questions_) return false;
  // The message box: child 0 is its panel, whose child 2 is the dialog with the text (1), the
  // quit button (2) and the download button (3).
  for (const auto& root : ActiveRoots()) {
    if (root->name != "ShowMsgBox") continue;
    auto dialog = ChildAt(ChildAt(root, 0), 2);
    if (!dialog || !dialog->activeInHierarchy()) continue;
    auto first = ChildAt(dialog, 2);
    auto second = ChildAt(dialog, 3);
    if (!first || !second || !first->activeSelf() || !second->activeSelf()) continue;  // not the question
    if (answered_dialog_.lock() == dialog) return false;
    auto button = second->GetComponent<Engine::Button>();
    if (!button) continue;
    answered_dialog_ = dialog;
    out_ << "> " << button->Label() << " (--yes)\n" << std::flush;
    button->Click();
    return true;
  }
  answered_dialog_.reset();  // the question is gone: answer it again when it comes back
  return false;
}

}  // namespace Shell
