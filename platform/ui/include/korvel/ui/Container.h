#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "korvel/ui/Controller.h"
#include "korvel/ui/Element.h"

namespace Ui {

/// Stands in for the UI toolkit's component: an element with ordered children (drawn in child order) and
/// page controllers.
///
/// Thread: engine main thread only.
class Container : public Element {
 public:
  [[nodiscard]] std::size_t numChildren() const noexcept { return children_.size(); }
  /// Child `index`; an index out of range raises `Korvel::ArgumentError`.
  [[nodiscard]] std::shared_ptr<Element> GetChildAt(std::size_t index) const;
  /// The first child with this name, or null.
  [[nodiscard]] std::shared_ptr<Element> GetChild(std::string_view name) const;
  /// The child's index, or -1 when it is not a child.
  [[nodiscard]] int GetChildIndex(const std::shared_ptr<Element>& child) const;
  [[nodiscard]] const std::vector<std::shared_ptr<Element>>& children() const noexcept { return children_; }

  /// Adds `child` last (moving it from any other parent).
  void AddChild(const std::shared_ptr<Element>& child);
  /// Inserts `child` at `index` (0 to `numChildren()`); an index beyond raises
  /// `Korvel::ArgumentError`.
  void AddChildAt(const std::shared_ptr<Element>& child, std::size_t index);
  void RemoveChild(const std::shared_ptr<Element>& child);

  [[nodiscard]] std::size_t numControllers() const noexcept { return controllers_.size(); }
  /// Controller `index`; out of range raises `Korvel::ArgumentError`.
  [[nodiscard]] std::shared_ptr<Controller> GetControllerAt(std::size_t index) const;
  [[nodiscard]] std::shared_ptr<Controller> GetController(std::string_view name) const;
  void AddController(std::shared_ptr<Controller> controller);

 private:
  std::vector<std::shared_ptr<Element>> children_;
  std::vector<std::shared_ptr<Controller>> controllers_;
};

}  // namespace Ui
