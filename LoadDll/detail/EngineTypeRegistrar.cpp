#include "detail/EngineTypeRegistrar.h"

#include <memory>

#include "korvel/engine/Component.h"
#include "korvel/engine/ComponentRegistry.h"

namespace LauncherSeam {

void EngineTypeRegistrar::RegisterComponentType(const std::string& typeName, const std::type_info& type,
                                                Factory factory) {
  (void)type;
  // A module's factories make components derived from `Engine::Component` as their one base, so
  // the object's address is that of its component part.
  Engine::ComponentRegistry::Register(typeName, [factory = std::move(factory)]() -> std::shared_ptr<Engine::Component> {
    std::shared_ptr<void> made = factory();
    return std::shared_ptr<Engine::Component>(made, static_cast<Engine::Component*>(made.get()));
  });
}

}  // namespace LauncherSeam
