#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace Engine {

class Component;

/// Stands in for the engine's script type table: the component types that scene and prefab
/// files may name. The engine registers its own; each
/// library (and each hot-update module when it loads) registers the types it brings.
///
/// Thread: engine main thread only.
class ComponentRegistry {
 public:
  using Factory = std::function<std::shared_ptr<Component>()>;

  /// Registers (or replaces) the factory for `typeName`.
  static void Register(std::string typeName, Factory factory);
  template <class T>
  static void Register(std::string typeName) {
    Register(std::move(typeName), [] { return std::make_shared<T>(); });
  }
  /// A new component of that type, or null when none is registered.
  static std::shared_ptr<Component> Create(std::string_view typeName);
  static bool Has(std::string_view typeName);
  static std::vector<std::string> Names();
};

/// Registers `T` under `name` when a library is loaded:
///     static Engine::RegisterComponent<ClientManager> registration("ClientManager");
template <class T>
struct RegisterComponent {
  explicit RegisterComponent(std::string name) { ComponentRegistry::Register<T>(std::move(name)); }
};

}  // namespace Engine
