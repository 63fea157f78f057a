/*
 * Finds and reorders objects in the parent-child tree and passes messages to their components.
 * Children are held by shared pointers and the parent by a weak one; an object without a parent is
 * listed among the World's roots. Changes of activity, parent, components and lifetime are handed
 * to the World, while sibling order is edited here in place.
 */
#include "korvel/engine/GameObject.h"

#include <algorithm>

#include "detail/World.h"
#include "korvel/common/Errors.h"
#include "korvel/engine/Component.h"

namespace Engine {

std::shared_ptr<GameObject> GameObject::Create(std::string name) {
  return detail::World::Get().NewObject(std::move(name));
}

namespace {
// Searches depth first, an object before its children and siblings in order. An inactive or
// destroyed object hides its whole subtree.
std::shared_ptr<GameObject> FindActive(const std::shared_ptr<GameObject>& object, std::string_view name) {
  if (!object->activeSelf() || object->IsDestroyed()) return nullptr;
  if (object->name == name) return object;
  for (const auto& child : object->children()) {
    if (auto found = FindActive(child, name)) return found;
  }
  return nullptr;
}
}  // namespace

// Compares whole names, not paths, and returns the first match among the active objects.
std::shared_ptr<GameObject> GameObject::Find(std::string_view name) {
  for (const auto& root : detail::World::Get().AllRoots()) {
    if (auto found = FindActive(root, name)) return found;
  }
  return nullptr;
}

// An object counts as active only if its own flag and those of all its ancestors are set.
bool GameObject::activeInHierarchy() const noexcept {
  if (!active_) return false;
  for (auto walk = parent_.lock(); walk; walk = walk->parent_.lock()) {
    if (!walk->active_) return false;
  }
  return true;
}

void GameObject::SetActive(bool active) { detail::World::Get().SetActive(*this, active); }

void GameObject::SetParent(const std::shared_ptr<GameObject>& parent) {
  detail::World::Get().Reparent(std::static_pointer_cast<GameObject>(shared_from_this()), parent);
}

void GameObject::SetSiblingIndex(std::size_t index) {
  // This shared pointer keeps the object alive while it is out of the list.
  auto self = std::static_pointer_cast<GameObject>(shared_from_this());
  auto parent = parent_.lock();
  auto& list = parent ? parent->children_ : detail::World::Get().RootsOf(*this);
  auto it = std::find(list.begin(), list.end(), self);
  if (it == list.end()) return;
  list.erase(it);
  // The index applies to the list after removal, and one past the end is cut to the end. Moving A
  // to 1 in A, B, C leaves B, C and then gives B, A, C.
  list.insert(list.begin() + static_cast<std::ptrdiff_t>(std::min(index, list.size())), self);
}

std::size_t GameObject::GetSiblingIndex() const {
  auto parent = parent_.lock();
  const auto& list = parent ? parent->children_ : detail::World::Get().RootsOf(*this);
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (list[i].get() == this) return i;
  }
  // Zero also stands for an object that is not in its list, so the result alone does not prove it
  // is the first.
  return 0;
}

std::shared_ptr<GameObject> GameObject::GetChild(std::size_t index) const {
  if (index >= children_.size()) {
    throw Korvel::ArgumentError("child index " + std::to_string(index) + " out of range for '" + name + "'", "index");
  }
  return children_[index];
}

// Walks a path such as "a/b" one level at a time, ignoring active state. It takes the first child
// with each name and does not go back: if only the second of two "a" children has a "b", the
// result is null. An empty path also gives null.
std::shared_ptr<GameObject> GameObject::FindChild(std::string_view path) const {
  const GameObject* at = this;
  std::shared_ptr<GameObject> found;
  while (!path.empty()) {
    auto slash = path.find('/');
    std::string_view part = path.substr(0, slash);
    found = nullptr;
    for (const auto& child : at->children_) {
      if (child->name == part) {
        found = child;
        break;
      }
    }
    if (!found) return nullptr;
    // The next round clears found while this raw pointer is still in use; the parent's child list
    // keeps the object alive.
    at = found.get();
    path = slash == std::string_view::npos ? std::string_view{} : path.substr(slash + 1);
  }
  return found;
}

std::shared_ptr<GameObject> GameObject::root() const {
  auto self = std::const_pointer_cast<GameObject>(std::static_pointer_cast<const GameObject>(shared_from_this()));
  while (auto up = self->parent()) self = up;
  return self;
}

// Asks about the root because DontDestroyOnLoad hands the World the root.
bool GameObject::IsKeptAcrossLoads() const { return detail::World::Get().IsKept(*root()); }

void GameObject::Attach(const std::shared_ptr<Component>& component) {
  detail::World::Get().AttachComponent(*this, component);
}

bool GameObject::SendMessage(std::string_view method, const std::string& argument) {
  bool handled = false;
  // Works on a copy, since a called method may add or remove components. The IsAlive test then
  // skips those that an earlier call destroyed.
  auto components = components_;
  for (auto& component : components) {
    if (IsAlive(component) && component->HasMethod(method)) {
      component->CallMethod(method, argument);
      handled = true;
    }
  }
  return handled;
}

void Object::Destroy(const std::shared_ptr<Object>& object) { detail::World::Get().DestroyLater(object); }

void Object::DestroyImmediate(const std::shared_ptr<Object>& object) { detail::World::Get().DestroyNow(object); }

// Keeps the whole tree, not just the object given: a component stands for its game object, and
// that object's root is what gets kept.
void Object::DontDestroyOnLoad(const std::shared_ptr<Object>& object) {
  std::shared_ptr<GameObject> target = std::dynamic_pointer_cast<GameObject>(object);
  if (!target) {
    if (auto component = std::dynamic_pointer_cast<Component>(object)) target = component->gameObject();
  }
  if (!IsAlive(target)) return;
  detail::World::Get().Keep(target->root());
}

}  // namespace Engine
