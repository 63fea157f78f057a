#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Engine {

class GameObject;
class Component;

namespace detail {
class World;
}

/// Stands in for the engine's object base. Base of everything that lives in a scene: scene
/// objects and their components.
///
/// An object stays reachable through any `std::shared_ptr` that holds it, but once destroyed it
/// counts as none: `IsAlive(p)` is false and the engine no longer calls or finds it.
///
/// Thread: engine main thread only.
class Object : public std::enable_shared_from_this<Object> {
 public:
  Object();
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;
  virtual ~Object() = default;

  /// True once the object has been destroyed (ordinary destroy: from the end of the frame).
  [[nodiscard]] bool IsDestroyed() const noexcept { return destroyed_; }
  /// A number unique to this object for the life of the process.
  [[nodiscard]] std::uint64_t GetInstanceID() const noexcept { return id_; }

  /// Destroys a scene object (with its children and components) or a component at the end of
  /// the current frame; until then it stays alive, but a component that has not started by then
  /// never starts. Null or already destroyed: nothing happens.
  static void Destroy(const std::shared_ptr<Object>& object);
  /// Destroys at once: the component's destroy callbacks run before this call returns.
  static void DestroyImmediate(const std::shared_ptr<Object>& object);
  /// Keeps the root of `object`'s scene object alive when another scene is loaded.
  static void DontDestroyOnLoad(const std::shared_ptr<Object>& object);

  /// Every loaded component of type `T`, in hierarchy order; inactive objects only when asked.
  template <class T>
  static std::vector<std::shared_ptr<T>> FindObjectsOfType(bool includeInactive = false);
  /// The first loaded component of type `T`, or null.
  template <class T>
  static std::shared_ptr<T> FindObjectOfType(bool includeInactive = false);

 private:
  friend class detail::World;
  bool destroyed_ = false;
  bool destroy_requested_ = false;
  std::uint64_t id_;
};

/// The engine's "a destroyed object counts as none" test.
template <class T>
[[nodiscard]] bool IsAlive(const std::shared_ptr<T>& object) noexcept {
  return object != nullptr && !object->IsDestroyed();
}

namespace detail {
/// Every component of every loaded object, in hierarchy order (kept objects last).
std::vector<std::shared_ptr<Component>> AllComponents(bool includeInactive);
}  // namespace detail

template <class T>
std::vector<std::shared_ptr<T>> Object::FindObjectsOfType(bool includeInactive) {
  std::vector<std::shared_ptr<T>> found;
  for (auto& component : detail::AllComponents(includeInactive)) {
    if (auto typed = std::dynamic_pointer_cast<T>(component)) found.push_back(std::move(typed));
  }
  return found;
}

template <class T>
std::shared_ptr<T> Object::FindObjectOfType(bool includeInactive) {
  for (auto& component : detail::AllComponents(includeInactive)) {
    if (auto typed = std::dynamic_pointer_cast<T>(component)) return typed;
  }
  return nullptr;
}

}  // namespace Engine
