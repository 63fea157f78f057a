#include "korvel/hotupdate/EngineRegistrar.h"

#include "korvel/common/Errors.h"
#include "korvel/engine/Component.h"
#include "korvel/engine/ComponentRegistry.h"

namespace Korvel::HotUpdate {
namespace {

void CheckNameAndFactory(const std::string& typeName, const ITypeRegistrar::Factory& factory) {
  if (typeName.empty()) throw ArgumentError("a component type needs a name", "typeName");
  if (!factory) throw ArgumentNullError("factory");
  // Replacing a type would hand every scene naming it to the module's code.
  if (Engine::ComponentRegistry::Has(typeName)) {
    throw ArgumentError("component type " + typeName + " is registered already: a module cannot register it again",
                        "typeName");
  }
}

ArgumentError NotAComponent(const std::string& typeName, const std::type_info& type) {
  return ArgumentError("type " + typeName + " (" + type.name() + ") is not an engine component", "type");
}

// True when the type `cast` throws converts to a component pointer.
bool IsComponentType(ITypeRegistrar::CastThrower cast) {
  try {
    // Null is enough here, because a handler is chosen by the static type of the thrown pointer,
    // not by its value.
    cast(nullptr);
  } catch (Engine::Component*) {
    return true;
  } catch (...) {
    return false;
  }
  return false;  // a thrower that did not throw
}

}  // namespace

void EngineRegistrar::RegisterComponentTypeWithCast(const std::string& typeName, const std::type_info& type,
                                                    Factory factory, CastThrower cast) {
  CheckNameAndFactory(typeName, factory);
  if (cast == nullptr) throw ArgumentNullError("cast");
  if (!IsComponentType(cast)) throw NotAComponent(typeName, type);
  Engine::ComponentRegistry::Register(typeName,
                                      [factory = std::move(factory), cast]() -> std::shared_ptr<Engine::Component> {
                                        std::shared_ptr<void> made = factory();
                                        if (!made) return nullptr;
                                        try {
                                          // Catching the pointer as a Component also adjusts its
                                          // address when that base does not sit at the start of
                                          // the object.
                                          cast(made.get());
                                        } catch (Engine::Component* component) {
                                          // Shares ownership with what the factory made, points at its component part.
                                          return std::shared_ptr<Engine::Component>(made, component);
                                        }
                                        return nullptr;  // unreachable for a thrower that passed the check above
                                      });
}

void EngineRegistrar::RegisterComponentType(const std::string& typeName, const std::type_info& type, Factory factory) {
  CheckNameAndFactory(typeName, factory);
  // Only the exact class passes, since the void pointer is cast straight to Component below and
  // nothing would adjust the address for a derived class.
  if (type != typeid(Engine::Component)) throw NotAComponent(typeName, type);
  Engine::ComponentRegistry::Register(typeName, [factory = std::move(factory)]() -> std::shared_ptr<Engine::Component> {
    return std::static_pointer_cast<Engine::Component>(factory());
  });
}

std::shared_ptr<Assembly> LoadEngineModule(std::span<const std::uint8_t> bytes, const std::string& name) {
  // The registered lambdas hold their own factory and cast, not this registrar, so they can
  // outlive the call.
  EngineRegistrar registrar;
  return Runtime::LoadAssemblyFromBytes(bytes, registrar, name);
}

}  // namespace Korvel::HotUpdate
