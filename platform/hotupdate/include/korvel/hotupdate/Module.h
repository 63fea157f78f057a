#pragma once

// What a game module compiles against to be loadable by the hot-update runtime.
//
// A module is a shared object that exports one C entry point, declared with
// `KORVEL_MODULE_ENTRY`. The runtime calls it once, right after loading the module, with the
// runtime's ABI version and a registrar; the entry point registers the module's component types
// and returns 0, or any other value to refuse (for instance an ABI version it does not know).
//
//   KORVEL_MODULE_ENTRY {
//     if (abiVersion != Korvel::HotUpdate::kModuleAbiVersion) return 1;
//     registrar->Register<GameEntry>("GameEntry");
//     return 0;
//   }

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <typeinfo>

namespace Korvel::HotUpdate {

/// The version of this entry-point contract.
inline constexpr std::uint32_t kModuleAbiVersion = 1;

/// Receives a module's component types. The engine's component registry implements it.
///
/// Thread safety: called on the thread that loads the module (the engine's main thread).
class ITypeRegistrar {
 public:
  /// Makes one new instance of the registered type.
  using Factory = std::function<std::shared_ptr<void>()>;

  virtual ~ITypeRegistrar() = default;

  /// Throws its argument as a pointer to the registered type (`throw static_cast<T*>(object)`).
  /// A registry that knows a base class `B` of the type, but not the type itself, catches it as
  /// `B*` to convert what the factory made: the language's handler matching does the derived to
  /// base conversion. Thrown with a null pointer it tells, without making an object, whether the
  /// type has that base at all.
  using CastThrower = void (*)(void* object);

  /// Registers a component type under the name scenes and templates use for it. `type` is the
  /// C++ type the factory makes, so a registry can check it against its component base.
  virtual void RegisterComponentType(const std::string& typeName, const std::type_info& type, Factory factory) = 0;

  /// As `RegisterComponentType`, with the means to convert the factory's objects to a base class
  /// (what `Register` passes). Registries that need no conversion keep this default, which drops
  /// `cast` and forwards to `RegisterComponentType`.
  virtual void RegisterComponentTypeWithCast(const std::string& typeName, const std::type_info& type, Factory factory,
                                             CastThrower cast) {
    (void)cast;
    RegisterComponentType(typeName, type, std::move(factory));
  }

  /// Registers `T`, default-constructed by the factory.
  template <class T>
  void Register(const std::string& typeName) {
    RegisterComponentTypeWithCast(
        typeName, typeid(T), [] { return std::static_pointer_cast<void>(std::make_shared<T>()); },
        [](void* object) { throw static_cast<T*>(object); });
  }
};

}  // namespace Korvel::HotUpdate

/// The name of the entry point the runtime looks up in a module.
#define KORVEL_MODULE_ENTRY_NAME "KorvelModuleRegister"

/// Signature of the entry point.
using KorvelModuleEntry = int (*)(std::uint32_t abiVersion, Korvel::HotUpdate::ITypeRegistrar* registrar);

/// Declares and defines a module's entry point; follow it with the body.
#define KORVEL_MODULE_ENTRY                                                        \
  extern "C" __attribute__((visibility("default"))) int KorvelModuleRegister(      \
      [[maybe_unused]] std::uint32_t abiVersion,                                   \
      [[maybe_unused]] ::Korvel::HotUpdate::ITypeRegistrar* registrar)
