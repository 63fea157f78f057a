/*
 * Maps type names to factories, so that components can be created from a name. The table and the
 * flag for the built-ins are function-local statics made on first use, and the functions below run
 * EnsureBuiltins before they touch the table.
 */
#include "korvel/engine/ComponentRegistry.h"

#include <map>

#include "korvel/engine/Component.h"

namespace Engine {

namespace detail {
void RegisterBuiltinComponents();
}

namespace {
// The transparent std::less<> lets find take a string_view without building a string.
std::map<std::string, ComponentRegistry::Factory, std::less<>>& Table() {
  static std::map<std::string, ComponentRegistry::Factory, std::less<>> table;
  return table;
}

void EnsureBuiltins() {
  static bool registered = false;
  if (!registered) {
    // Set before the call, because registering a built-in can come back through here and would
    // otherwise recurse without end.
    registered = true;
    detail::RegisterBuiltinComponents();
  }
}
}  // namespace

void ComponentRegistry::Register(std::string typeName, Factory factory) {
  EnsureBuiltins();  // so that a later first use cannot put a built-in back over this type
  Table()[std::move(typeName)] = std::move(factory);
}

std::shared_ptr<Component> ComponentRegistry::Create(std::string_view typeName) {
  EnsureBuiltins();
  auto it = Table().find(typeName);
  if (it == Table().end()) return nullptr;
  return it->second();
}

bool ComponentRegistry::Has(std::string_view typeName) {
  EnsureBuiltins();
  return Table().find(typeName) != Table().end();
}

std::vector<std::string> ComponentRegistry::Names() {
  EnsureBuiltins();
  std::vector<std::string> names;
  // Names come out in the map's sorted order, not in the order of registration.
  for (const auto& [name, factory] : Table()) names.push_back(name);
  return names;
}

}  // namespace Engine
