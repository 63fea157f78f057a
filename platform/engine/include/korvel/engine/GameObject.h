#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "korvel/engine/Object.h"

namespace Engine {

/// Stands in for the engine's scene object. A scene object: a name, an active flag, a place in the hierarchy (parent
/// and ordered children) and its components. Root objects belong to the loaded scene, or to the kept set once marked
/// with `Object::DontDestroyOnLoad`.
///
/// Thread: engine main thread only.
class GameObject final : public Object {
 public:
  /// Creates an active, empty object at the root of the loaded scene.
  static std::shared_ptr<GameObject> Create(std::string name = "New Game Object");

  /// The first active object (active in the hierarchy) with this name, or null.
  static std::shared_ptr<GameObject> Find(std::string_view name);

  std::string name;

  [[nodiscard]] bool activeSelf() const noexcept { return active_; }
  /// Active itself and every parent active.
  [[nodiscard]] bool activeInHierarchy() const noexcept;
  /// Activating an object wakes its components that have not woken yet.
  void SetActive(bool active);

  [[nodiscard]] std::shared_ptr<GameObject> parent() const { return parent_.lock(); }
  /// Moves the object under `parent` (last child), or to the root of its scene when null.
  void SetParent(const std::shared_ptr<GameObject>& parent);
  /// Moves the object to position `index` among its siblings.
  void SetSiblingIndex(std::size_t index);
  [[nodiscard]] std::size_t GetSiblingIndex() const;
  [[nodiscard]] std::size_t childCount() const noexcept { return children_.size(); }
  /// Child `index`; an index out of range raises `Korvel::ArgumentError`.
  [[nodiscard]] std::shared_ptr<GameObject> GetChild(std::size_t index) const;
  [[nodiscard]] const std::vector<std::shared_ptr<GameObject>>& children() const noexcept { return children_; }
  /// The descendant at a "/"-separated path of child names, or null.
  [[nodiscard]] std::shared_ptr<GameObject> FindChild(std::string_view path) const;
  /// The root of this object's hierarchy.
  [[nodiscard]] std::shared_ptr<GameObject> root() const;
  /// True when the object's root is kept across scene loads.
  [[nodiscard]] bool IsKeptAcrossLoads() const;

  /// Adds a new component of type `T`; it wakes at once when the object is active.
  template <class T, class... Args>
  std::shared_ptr<T> AddComponent(Args&&... args) {
    auto component = std::make_shared<T>(std::forward<Args>(args)...);
    Attach(component);
    return component;
  }
  /// Adds a component made elsewhere (by the type registry, for instance).
  void Attach(const std::shared_ptr<Component>& component);

  template <class T>
  [[nodiscard]] std::shared_ptr<T> GetComponent() const {
    for (const auto& component : components_) {
      if (auto typed = std::dynamic_pointer_cast<T>(component); typed && IsAlive(component)) return typed;
    }
    return nullptr;
  }
  template <class T>
  [[nodiscard]] std::vector<std::shared_ptr<T>> GetComponents() const {
    std::vector<std::shared_ptr<T>> found;
    for (const auto& component : components_) {
      if (auto typed = std::dynamic_pointer_cast<T>(component); typed && IsAlive(component)) found.push_back(typed);
    }
    return found;
  }
  /// This object's component of type `T` or the first one among its descendants (depth first).
  template <class T>
  [[nodiscard]] std::shared_ptr<T> GetComponentInChildren(bool includeInactive = false) const {
    if (!includeInactive && !activeInHierarchy()) return nullptr;
    if (auto own = GetComponent<T>()) return own;
    for (const auto& child : children_) {
      if (auto found = child->GetComponentInChildren<T>(includeInactive)) return found;
    }
    return nullptr;
  }
  /// This object's components of type `T` and those of its descendants, depth first.
  template <class T>
  [[nodiscard]] std::vector<std::shared_ptr<T>> GetComponentsInChildren(bool includeInactive = false) const {
    std::vector<std::shared_ptr<T>> found;
    CollectInChildren(found, includeInactive);
    return found;
  }
  [[nodiscard]] const std::vector<std::shared_ptr<Component>>& components() const noexcept { return components_; }

  /// Calls the method declared under `method` on every component of this object that has one,
  /// with `argument` for methods that take a text. Returns whether any component had it.
  bool SendMessage(std::string_view method, const std::string& argument = {});

  /// Made only through `Create`, scene loading and instantiation.
  struct ConstructKey {
   private:
    friend class detail::World;
    ConstructKey() = default;
  };
  explicit GameObject(ConstructKey) {}

 private:
  friend class detail::World;

  template <class T>
  void CollectInChildren(std::vector<std::shared_ptr<T>>& found, bool includeInactive) const {
    if (!includeInactive && !activeSelf()) return;
    auto own = GetComponents<T>();
    found.insert(found.end(), own.begin(), own.end());
    for (const auto& child : children_) child->CollectInChildren(found, includeInactive);
  }

  std::weak_ptr<GameObject> parent_;
  std::vector<std::shared_ptr<GameObject>> children_;
  std::vector<std::shared_ptr<Component>> components_;
  bool active_ = true;
  bool building_ = false;  // true while a scene or prefab is being built: wake-up waits
};

}  // namespace Engine
