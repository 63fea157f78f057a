#pragma once

// The hot-update runtime joined to the engine: a game module's component types go into the
// engine's component registry, where scenes and templates find them by name.
// (Library `korvel_hotupdate_engine`.)
//
// A game module registers each component type with `RegisterComponent`:
//
//   KORVEL_MODULE_ENTRY {
//     if (abiVersion != Korvel::HotUpdate::kModuleAbiVersion) return 1;
//     Korvel::HotUpdate::RegisterComponent<GameEntry>(*registrar, "GameEntry");
//     return 0;
//   }

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <type_traits>

#include "korvel/engine/Component.h"
#include "korvel/hotupdate/Runtime.h"

namespace Korvel::HotUpdate {

/// Registers the engine component type `T` with `registrar` under `typeName`. Its factory hands
/// out the object as its `Engine::Component` part, and says so with `typeid(Engine::Component)`,
/// so a registry can take the pointer as a component without knowing `T`.
template <class T>
void RegisterComponent(ITypeRegistrar& registrar, const std::string& typeName) {
  static_assert(std::is_base_of_v<Engine::Component, T>, "only engine components can be registered this way");
  registrar.RegisterComponentType(typeName, typeid(Engine::Component), [] {
    std::shared_ptr<Engine::Component> component = std::make_shared<T>();
    return std::static_pointer_cast<void>(component);
  });
}

/// A registrar over `Engine::ComponentRegistry`: what the launcher passes to
/// `Runtime::LoadAssemblyFromBytes`.
///
/// Thread safety: engine main thread only (the registry's rule).
class EngineRegistrar final : public ITypeRegistrar {
 public:
  /// Registers (or replaces) `typeName` in the engine's registry. Throws `Korvel::ArgumentError`
  /// for an empty name, or for a type not registered through `RegisterComponent` (whose
  /// factory's pointer the registry could not safely take as a component).
  void RegisterComponentType(const std::string& typeName, const std::type_info& type, Factory factory) override;
};

/// Loads a game module from its bytes with an `EngineRegistrar`: afterwards its component types
/// can be instantiated from scenes and templates. Errors as `Runtime::LoadAssemblyFromBytes`
/// (`Korvel::DecodingError` for bytes that are no loadable module, `Korvel::GeneralError` for
/// a module that refuses to load, `Korvel::ArgumentError` for a type that is no component).
///
/// Only ever pass bytes that came out of a verified content package.
/// Thread safety: engine main thread only.
std::shared_ptr<Assembly> LoadEngineModule(std::span<const std::uint8_t> bytes, const std::string& name);

}  // namespace Korvel::HotUpdate
