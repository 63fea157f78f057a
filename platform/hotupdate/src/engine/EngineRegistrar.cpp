#include "korvel/hotupdate/EngineRegistrar.h"

#include "korvel/common/Errors.h"
#include "korvel/engine/ComponentRegistry.h"

namespace Korvel::HotUpdate {

void EngineRegistrar::RegisterComponentType(const std::string& typeName, const std::type_info& type,
                                            Factory factory) {
  if (typeName.empty()) throw ArgumentError("a component type needs a name", "typeName");
  // The registry needs the component part of what the factory makes. Only a factory that hands
  // out exactly that part (what `RegisterComponent` builds) can be taken at its word: the
  // pointer of any other type may sit elsewhere in the object.
  if (type != typeid(Engine::Component)) {
    throw ArgumentError("type " + typeName + " (" + type.name() +
                            ") is not registered as an engine component; register it with RegisterComponent",
                        "type");
  }
  if (!factory) throw ArgumentNullError("factory");
  Engine::ComponentRegistry::Register(typeName, [factory = std::move(factory)]() -> std::shared_ptr<Engine::Component> {
    return std::static_pointer_cast<Engine::Component>(factory());
  });
}

std::shared_ptr<Assembly> LoadEngineModule(std::span<const std::uint8_t> bytes, const std::string& name) {
  EngineRegistrar registrar;
  return Runtime::LoadAssemblyFromBytes(bytes, registrar, name);
}

}  // namespace Korvel::HotUpdate
