#pragma once

#include <memory>
#include <string>

#include "korvel/engine/Component.h"
#include "korvel/ui/Container.h"

namespace Ui {

/// Stands in for the UI toolkit's panel: the scene component that shows a UI package's component: when it wakes it
/// loads the package
/// (`packagePath`) and creates `componentName` as its root, `ui()`. The first panel of a scene
/// holds the scene's loading view. Scene type name: "UIPanel".
///
/// Thread: engine main thread only.
class Panel : public Engine::Component {
 public:
  std::string packagePath;
  std::string packageName;
  std::string componentName;

  /// The root component; created on first use when the panel has not woken yet. Null when the
  /// package or component is unknown (an error is logged).
  [[nodiscard]] std::shared_ptr<Container> ui();

 protected:
  void Awake() override;
  void Deserialize(Engine::SerializedFields& fields) override;

 private:
  void CreateUi();
  std::shared_ptr<Container> ui_;
  bool created_ = false;
};

/// Registers the toolkit's scene component types; safe to call more than once.
void RegisterComponentTypes();

}  // namespace Ui
