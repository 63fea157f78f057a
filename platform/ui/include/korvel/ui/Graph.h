#pragma once

#include <memory>

#include "korvel/engine/GameObject.h"
#include "korvel/ui/Element.h"

namespace Ui {

/// Stands in for the UI toolkit's wrapper of native objects: holds a native scene object inside the toolkit's display
/// tree.
///
/// Thread: engine main thread only.
class NativeWrapper {
 public:
  explicit NativeWrapper(std::shared_ptr<Engine::GameObject> target) : target_(std::move(target)) {}
  [[nodiscard]] const std::shared_ptr<Engine::GameObject>& wrapTarget() const noexcept { return target_; }
  void SetWrapTarget(std::shared_ptr<Engine::GameObject> target) { target_ = std::move(target); }

 private:
  std::shared_ptr<Engine::GameObject> target_;
};

/// Stands in for the UI toolkit's graph: a shape element that can also carry native content (a wrapped scene object).
///
/// Thread: engine main thread only.
class Graph : public Element {
 public:
  [[nodiscard]] const std::shared_ptr<NativeWrapper>& nativeObject() const noexcept { return native_; }
  void SetNativeObject(std::shared_ptr<NativeWrapper> wrapper) { native_ = std::move(wrapper); }

 private:
  std::shared_ptr<NativeWrapper> native_;
};

}  // namespace Ui
