/*
 * Ties a UI component from a package to an engine component that scene files can hold. The
 * container is built once, by `Awake` or by an earlier call to `ui`, whichever comes first. The
 * serialized fields must therefore be read before either, as later changes to them have no effect.
 */
#include "korvel/ui/Panel.h"

#include "korvel/engine/ComponentRegistry.h"
#include "korvel/engine/Debug.h"
#include "korvel/engine/SerializedFields.h"
#include "korvel/ui/Package.h"

namespace Ui {

std::shared_ptr<Container> Panel::ui() {
  if (!created_) CreateUi();
  return ui_;
}

void Panel::Awake() {
  if (!created_) CreateUi();
}

void Panel::CreateUi() {
  // Set before the attempt, so a failed build is logged once and not retried; `ui` then keeps
  // returning null.
  created_ = true;
  std::shared_ptr<Package> package;
  if (!packagePath.empty()) {
    try {
      package = Package::AddPackage(packagePath);
    } catch (const std::exception& error) {
      Engine::Debug::LogError(std::string("UI panel: ") + error.what());
      return;
    }
  } else {
    package = Package::GetByName(packageName);
  }
  // Only the lookup by name can arrive here with null, since `AddPackage` returns a package or
  // throws.
  if (!package) {
    Engine::Debug::LogError("UI panel: package '" + packageName + "' is not loaded");
    return;
  }
  ui_ = package->CreateObject(componentName);
  if (!ui_)
    Engine::Debug::LogError("UI panel: no component '" + componentName + "' in package '" + package->name() + "'");
}

void Panel::Deserialize(Engine::SerializedFields& fields) {
  fields.Read("packagePath", packagePath);
  fields.Read("packageName", packageName);
  fields.Read("componentName", componentName);
}

void RegisterComponentTypes() { Engine::ComponentRegistry::Register<Panel>("UIPanel"); }

namespace {
// Loading the library makes the toolkit's types known to scene files.
const bool registered = (RegisterComponentTypes(), true);
}  // namespace

}  // namespace Ui
