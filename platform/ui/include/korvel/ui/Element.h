#pragma once

#include <memory>
#include <string>
#include <vector>

#include "korvel/engine/Math.h"

namespace Ui {

class Container;
class Controller;
class Button;
class TextField;
class TextInput;
class Graph;

/// Stands in for the UI toolkit's graph object: a named, positioned, sized element of a display tree.
///
/// An element can be bound to pages of a controller of its parent ("shown on pages"): it then
/// counts as shown only while the controller is on one of them. `IsShown()` combines that with
/// `visible()` up the tree: it is what a presenter draws.
///
/// Thread: engine main thread only.
class Element : public std::enable_shared_from_this<Element> {
 public:
  Element() = default;
  Element(const Element&) = delete;
  Element& operator=(const Element&) = delete;
  virtual ~Element() = default;

  std::string name;
  /// Free text a package or the game may attach.
  std::string data;

  [[nodiscard]] float x() const noexcept { return position_.x; }
  [[nodiscard]] float y() const noexcept { return position_.y; }
  [[nodiscard]] float z() const noexcept { return position_.z; }
  [[nodiscard]] const Engine::Vector3& position() const noexcept { return position_; }
  void SetPosition(float x, float y, float z = 0) { position_ = {x, y, z}; }

  [[nodiscard]] float width() const noexcept { return size_.x; }
  [[nodiscard]] float height() const noexcept { return size_.y; }
  [[nodiscard]] const Engine::Vector2& size() const noexcept { return size_; }
  void SetSize(float width, float height) { size_ = {width, height}; }

  /// The pivot as a share of the size (0 to 1 on each axis).
  [[nodiscard]] const Engine::Vector2& pivot() const noexcept { return pivot_; }
  void SetPivot(float x, float y) { pivot_ = {x, y}; }

  [[nodiscard]] bool visible() const noexcept { return visible_; }
  void SetVisible(bool visible) { visible_ = visible; }

  /// Binds the element to pages of `controller` (one of its parent's controllers).
  void SetShownOnPages(std::shared_ptr<Controller> controller, std::vector<int> pages);
  /// Visible, on a page it is bound to (if bound), and every parent shown.
  [[nodiscard]] bool IsShown() const;

  [[nodiscard]] std::shared_ptr<Container> parent() const { return parent_.lock(); }
  /// Removes the element from its parent (if any).
  void RemoveFromParent();

  // The element taken as a more specific kind; null when it is not one.
  [[nodiscard]] std::shared_ptr<Container> AsContainer();
  [[nodiscard]] std::shared_ptr<Button> AsButton();
  [[nodiscard]] std::shared_ptr<TextField> AsTextField();
  [[nodiscard]] std::shared_ptr<TextInput> AsTextInput();
  [[nodiscard]] std::shared_ptr<Graph> AsGraph();

 private:
  friend class Container;
  std::weak_ptr<Container> parent_;
  Engine::Vector3 position_;
  Engine::Vector2 size_{100, 100};
  Engine::Vector2 pivot_{0, 0};
  bool visible_ = true;
  std::weak_ptr<Controller> shown_controller_;
  std::vector<int> shown_pages_;
};

}  // namespace Ui
