/*
 * Implements the behaviour of the display tree: parents own their children, while children point
 * back weakly. Whether an element is shown is worked out on demand by walking up that tree, and
 * clicks depend on the result. Controllers and text inputs change their state first and raise
 * their events afterwards, so listeners read the new values. Keyboard focus is one weak slot
 * shared by the whole process, which Stage writes and text inputs compare themselves with.
 */
#include <algorithm>

#include "korvel/common/Errors.h"
#include "korvel/engine/GameObject.h"
#include "korvel/ui/Button.h"
#include "korvel/ui/Container.h"
#include "korvel/ui/Controller.h"
#include "korvel/ui/Element.h"
#include "korvel/ui/Graph.h"
#include "korvel/ui/Stage.h"
#include "korvel/ui/TextField.h"

namespace Ui {

namespace {

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), so "é", stored as C3 A9,
// counts as one.
int CountCodePoints(const std::string& text) {
  return static_cast<int>(
      std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// Byte offset of code point `index` (the size for an index at or beyond the end).
std::size_t ByteOffset(const std::string& text, int index) {
  int seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      // For "aéb" and index 2, the second byte of "é" is skipped and 'b' is found at byte 3.
      if (seen == index) return i;
      ++seen;
    }
  }
  return text.size();
}

// The slot is weak, so focus does not keep an element alive and a destroyed one reads as no focus.
std::weak_ptr<Element>& FocusSlot() {
  static std::weak_ptr<Element> focus;
  return focus;
}

}  // namespace

// --- Element ---------------------------------------------------------------------------------

void Element::SetShownOnPages(std::shared_ptr<Controller> controller, std::vector<int> pages) {
  // Held weakly: once the controller is gone, or if null is passed, IsShown ignores the page list.
  shown_controller_ = controller;
  shown_pages_ = std::move(pages);
}

bool Element::IsShown() const {
  if (!visible_) return false;
  if (auto controller = shown_controller_.lock()) {
    // With a live controller, an empty page list hides the element on every page.
    if (std::find(shown_pages_.begin(), shown_pages_.end(), controller->selectedIndex()) == shown_pages_.end())
      return false;
  }
  auto up = parent();
  // The recursion ends at an element without a parent, so a detached element is judged by its own
  // state alone.
  return !up || up->IsShown();
}

void Element::RemoveFromParent() {
  // shared_from_this needs the element to be owned by a shared_ptr, and throws std::bad_weak_ptr
  // otherwise.
  if (auto up = parent()) up->RemoveChild(shared_from_this());
}

std::shared_ptr<Container> Element::AsContainer() { return std::dynamic_pointer_cast<Container>(shared_from_this()); }
std::shared_ptr<Button> Element::AsButton() { return std::dynamic_pointer_cast<Button>(shared_from_this()); }
// Succeeds for a TextInput as well, which derives from TextField.
std::shared_ptr<TextField> Element::AsTextField() { return std::dynamic_pointer_cast<TextField>(shared_from_this()); }
std::shared_ptr<TextInput> Element::AsTextInput() { return std::dynamic_pointer_cast<TextInput>(shared_from_this()); }
std::shared_ptr<Graph> Element::AsGraph() { return std::dynamic_pointer_cast<Graph>(shared_from_this()); }

// --- Controller ------------------------------------------------------------------------------

Controller::Controller(std::string name_, std::vector<std::string> pages)
    : name(std::move(name_)), pages_(std::move(pages)) {
  // Keeps at least one page, so the initial selection 0 is always a valid index.
  if (pages_.empty()) pages_.push_back("0");
}

void Controller::SetSelectedIndex(int index) {
  if (index < 0 || static_cast<std::size_t>(index) >= pages_.size()) {
    throw Korvel::ArgumentError("page " + std::to_string(index) + " is not a page of controller '" + name + "'",
                                "index");
  }
  // Selecting the current page again raises no event.
  if (index == selected_) return;
  selected_ = index;
  onChanged.Raise();
}

void Controller::SetSelectedPage(const std::string& page) {
  // When page names repeat, the first match is selected.
  auto it = std::find(pages_.begin(), pages_.end(), page);
  if (it == pages_.end()) throw Korvel::ArgumentError("no page '" + page + "' in controller '" + name + "'", "page");
  SetSelectedIndex(static_cast<int>(it - pages_.begin()));
}

// --- Container -------------------------------------------------------------------------------

std::shared_ptr<Element> Container::GetChildAt(std::size_t index) const {
  if (index >= children_.size()) {
    throw Korvel::ArgumentError("child index " + std::to_string(index) + " out of range for '" + name + "'", "index");
  }
  return children_[index];
}

std::shared_ptr<Element> Container::GetChild(std::string_view child_name) const {
  for (const auto& child : children_) {
    if (child->name == child_name) return child;
  }
  return nullptr;
}

int Container::GetChildIndex(const std::shared_ptr<Element>& child) const {
  auto it = std::find(children_.begin(), children_.end(), child);
  return it == children_.end() ? -1 : static_cast<int>(it - children_.begin());
}

void Container::AddChild(const std::shared_ptr<Element>& child) {
  if (!child) throw Korvel::ArgumentNullError("child");
  // AddChildAt takes the child out before inserting, so a child already here needs the last index
  // of the shortened list: with three children, re-adding one uses index 2.
  AddChildAt(child, child->parent().get() == this ? children_.size() - 1 : children_.size());
}

void Container::AddChildAt(const std::shared_ptr<Element>& child, std::size_t index) {
  if (!child) throw Korvel::ArgumentNullError("child");
  // The walk starts at this container and climbs to the root. A cycle would make IsShown recurse
  // without end and let the elements keep each other alive.
  for (const Element* walk = this; walk != nullptr; walk = walk->parent().get()) {
    if (walk == child.get()) throw Korvel::ArgumentError("an element cannot contain itself", "child");
  }
  // Removal comes before the range check and the insertion, so within the same parent `index`
  // refers to the list without the child. Moving A to 2 in A, B, C gives B, C, A.
  if (auto old = child->parent()) {
    auto& siblings = old->children_;
    siblings.erase(std::remove(siblings.begin(), siblings.end(), child), siblings.end());
  }
  if (index > children_.size()) {
    throw Korvel::ArgumentError("child index " + std::to_string(index) + " out of range for '" + name + "'", "index");
  }
  children_.insert(children_.begin() + static_cast<std::ptrdiff_t>(index), child);
  child->parent_ = std::static_pointer_cast<Container>(shared_from_this());
}

void Container::RemoveChild(const std::shared_ptr<Element>& child) {
  // The back link is cleared before the erase, which invalidates the iterator.
  auto it = std::find(children_.begin(), children_.end(), child);
  if (it == children_.end()) return;
  (*it)->parent_.reset();
  children_.erase(it);
}

std::shared_ptr<Controller> Container::GetControllerAt(std::size_t index) const {
  if (index >= controllers_.size()) {
    throw Korvel::ArgumentError("controller index " + std::to_string(index) + " out of range for '" + name + "'",
                                "index");
  }
  return controllers_[index];
}

std::shared_ptr<Controller> Container::GetController(std::string_view controller_name) const {
  for (const auto& controller : controllers_) {
    if (controller->name == controller_name) return controller;
  }
  return nullptr;
}

void Container::AddController(std::shared_ptr<Controller> controller) {
  if (!controller) throw Korvel::ArgumentNullError("controller");
  controllers_.push_back(std::move(controller));
}

// --- Button ----------------------------------------------------------------------------------

bool Button::FireClick() {
  // IsShown includes the ancestors, so a button inside a hidden container refuses the click.
  if (!touchable || !IsShown()) return false;
  onClick.Raise();
  return true;
}

// --- Text input ------------------------------------------------------------------------------

int TextInput::length() const { return CountCodePoints(text_); }

void TextInput::SetText(const std::string& text) {
  text_ = text;
  // A caret at 5 moves to 3 when the new text is "abc". No onChanged is raised here, as that event
  // is kept for user edits.
  caret_ = std::min(caret_, length());
}

void TextInput::SetCaretPosition(int position) { caret_ = std::clamp(position, 0, length()); }

bool TextInput::focused() const { return FocusSlot().lock().get() == this; }

void TextInput::RequestFocus() { Stage::SetFocus(shared_from_this()); }

void TextInput::ReplaceSelection(const std::string& text) {
  if (!editable) return;
  std::string insert = text;
  if (maxLength > 0) {
    // Text set by code may already exceed the limit, so the room is held at 0 instead of going
    // negative. With limit 5 and text "abcd", typing "xyz" inserts only "x".
    const int room = std::max(0, maxLength - length());
    insert = insert.substr(0, ByteOffset(insert, room));
  }
  if (insert.empty()) return;
  // The caret counts characters while insert needs bytes, hence the conversion. "x" typed at caret
  // 2 of "abcd" gives "abxcd" and caret 3.
  text_.insert(ByteOffset(text_, caret_), insert);
  caret_ += CountCodePoints(insert);
  onChanged.Raise();
}

// --- Stage -----------------------------------------------------------------------------------

std::shared_ptr<Element> Stage::focus() { return FocusSlot().lock(); }

void Stage::SetFocus(const std::shared_ptr<Element>& element) {
  auto old = FocusSlot().lock();
  if (old == element) return;
  // The slot changes before either event, so a focus-out listener that asks for the focus already
  // sees the new element. `old` stays locked, which keeps it alive while its listeners run.
  FocusSlot() = element;
  if (old) {
    if (auto input = old->AsTextInput()) input->onFocusOut.Raise();
  }
  if (element) {
    if (auto input = element->AsTextInput()) input->onFocusIn.Raise();
  }
}

std::shared_ptr<Engine::Camera> StageCamera::main() {
  // This cache does not own the camera; when IsAlive rejects what it holds, a new holder and
  // camera are made and remembered.
  static std::weak_ptr<Engine::Camera> camera;
  auto current = camera.lock();
  if (Engine::IsAlive(current)) return current;
  auto holder = Engine::GameObject::Create("Stage Camera");
  Engine::Object::DontDestroyOnLoad(holder);
  current = holder->AddComponent<Engine::Camera>();
  camera = current;
  return current;
}

}  // namespace Ui
