#pragma once

// The hot-update runtime joined to the engine: a game module's component types go into the
// engine's component registry, where scenes and templates find them by name.
// (Library `korvel_hotupdate_engine`.)
//
// A game module registers each of its component types, classes derived from
// `Engine::Component`, with the registrar it is given:
//
//   KORVEL_MODULE_ENTRY {
//     if (abiVersion != Korvel::HotUpdate::kModuleAbiVersion) return 1;
//     registrar->Register<GameEntry>("GameEntry");
//     return 0;
//   }

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "korvel/hotupdate/Runtime.h"

namespace Korvel::HotUpdate {

/// A registrar over `Engine::ComponentRegistry`: what the launcher passes to
/// `Runtime::LoadAssemblyFromBytes`.
///
/// Each registered type must derive from `Engine::Component` (any base layout: the factory's
/// objects are converted to their component part with the type's own conversion, never by
/// assuming where that part lies). A name the registry holds already is refused: a module can
/// neither register a name twice nor replace a type of the shell's own ("LoadDll") or of another
/// module.
///
/// Thread safety: engine main thread only (the registry's rule).
class EngineRegistrar final : public ITypeRegistrar {
 public:
  /// What `ITypeRegistrar::Register<T>` calls. Throws `Korvel::ArgumentError` for an empty
  /// name, a type that is no engine component, or a name the registry holds already ("component
  /// type NAME is registered already ..."), `Korvel::ArgumentNullError` for a missing factory or
  /// cast. Thrown inside a module's entry point, the error fails the module's load.
  void RegisterComponentTypeWithCast(const std::string& typeName, const std::type_info& type, Factory factory,
                                     CastThrower cast) override;

  /// Without a cast the registry can only take the factory's pointer as a component when the
  /// factory says it makes exactly that part (`type` is `typeid(Engine::Component)`); any other
  /// type throws `Korvel::ArgumentError`.
  void RegisterComponentType(const std::string& typeName, const std::type_info& type, Factory factory) override;
};

/// Loads a game module from its bytes with an `EngineRegistrar`: afterwards its component types
/// can be instantiated from scenes and templates. Errors as `Runtime::LoadAssemblyFromBytes`
/// (`Korvel::DecodingError` for bytes that are no loadable module, `Korvel::GeneralError` for
/// a module that refuses to load), and `Korvel::ArgumentError` for a registered type that is no
/// engine component or whose name is taken.
///
/// Only ever pass bytes that came out of a verified content package.
/// Thread safety: engine main thread only.
std::shared_ptr<Assembly> LoadEngineModule(std::span<const std::uint8_t> bytes, const std::string& name);

}  // namespace Korvel::HotUpdate
