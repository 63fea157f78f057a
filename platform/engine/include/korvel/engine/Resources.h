#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "korvel/common/Json.h"
#include "korvel/engine/GameObject.h"

namespace Engine {

/// Stands in for the engine's prefab asset: a template of a scene object tree, described as JSON: one object as a scene
/// file writes it (name, id, active, components with their fields, children). Instantiating it builds a fresh copy;
/// references inside the template point into that copy.
///
/// Thread: engine main thread only (a prefab itself is immutable).
class Prefab {
 public:
  Prefab(std::string name, nlohmann::json root) : name_(std::move(name)), root_(std::move(root)) {}
  /// Reads a prefab file; a missing or malformed file raises `Korvel::DecodingError`.
  static std::shared_ptr<Prefab> FromFile(const std::string& path);

  [[nodiscard]] const std::string& name() const noexcept { return name_; }
  [[nodiscard]] const nlohmann::json& root() const noexcept { return root_; }
  /// The component types the template names that `ComponentRegistry` does not know, each once, in
  /// the order they first appear. Instantiating it would build those objects without them.
  [[nodiscard]] std::vector<std::string> UnregisteredComponentTypes() const;

 private:
  std::string name_;
  nlohmann::json root_;
};

/// Stands in for the engine's built-in resources, loaded by name: prefab files "<name>.prefab.json" in the search
/// folders, or prefabs registered in memory.
///
/// Thread: engine main thread only.
class Resources {
 public:
  /// The prefab called `name`, or null when there is none.
  static std::shared_ptr<Prefab> Load(std::string_view name);
  static void AddSearchPath(std::string folder);
  static void Register(std::string name, nlohmann::json root);
};

/// Builds a copy of `prefab` under `parent` (at the scene's root when null). Its components wake
/// before this returns when the copy is active. A null prefab raises `Korvel::ArgumentNullError`.
std::shared_ptr<GameObject> Instantiate(const std::shared_ptr<Prefab>& prefab,
                                        const std::shared_ptr<GameObject>& parent = nullptr);

/// As above, returning the copy's root component of type `T` (null when it has none).
template <class T>
std::shared_ptr<T> Instantiate(const std::shared_ptr<Prefab>& prefab,
                               const std::shared_ptr<GameObject>& parent = nullptr) {
  auto root = Instantiate(prefab, parent);
  return root ? root->GetComponent<T>() : nullptr;
}

}  // namespace Engine
