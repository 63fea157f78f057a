#pragma once

#include <functional>
#include <memory>
#include <stack>

#include "korvel/engine/Component.h"
#include "korvel/engine/GameObject.h"
#include "korvel/engine/Object.h"

/// Base of scene components of which one instance per type is registered (`T` derives from
/// `SingleCase<T>`): static access to the registered instance, which is found among the loaded
/// objects when none is registered; a duplicate that wakes destroys its own scene object; `Show`
/// and `Hide` activate and deactivate the instance's object with a stack of back callbacks.
///
/// The registration does not keep the component alive: the scene owns it, and a destroyed one
/// counts as none.
///
/// Thread: engine main thread only.
template <class T>
class SingleCase : public Engine::Component {
 public:
  /// The registered instance; when none is registered, or the registered one has been destroyed,
  /// the first loaded object of type `T` (inactive ones included) is registered and returned.
  /// Null when there is none; the next call searches again.
  static std::shared_ptr<T> Instance() {
    std::shared_ptr<T> registered = instance.lock();
    if (Engine::IsAlive(registered)) return registered;
    std::shared_ptr<T> found = Engine::Object::FindObjectOfType<T>(true);
    if (found) instance = found;
    return found;
  }
  /// The same as `Instance()`.
  static std::shared_ptr<T> I() { return Instance(); }

  /// Activates the instance's scene object and pushes `onBack` (when given) on its back stack.
  /// Returns the instance, or null (doing nothing) when there is none.
  static std::shared_ptr<T> Show(std::function<void()> onBack = {}) {
    std::shared_ptr<T> target = I();
    if (!target) return nullptr;
    if (auto owner = target->gameObject()) owner->SetActive(true);
    if (onBack) target->OnBack.push(std::move(onBack));
    return target;
  }

  /// Deactivates the instance's scene object; when `isBack` is true, pops and runs the newest
  /// back callback (if any). Does nothing when there is no instance.
  static void Hide(bool isBack = true) {
    std::shared_ptr<T> target = I();
    if (!target) return;
    if (auto owner = target->gameObject()) owner->SetActive(false);
    if (isBack && !target->OnBack.empty()) {
      std::function<void()> back = std::move(target->OnBack.top());
      target->OnBack.pop();
      back();
    }
  }

  /// Set when this component destroyed itself as a duplicate.
  bool IsDestroy = false;
  /// Back callbacks, newest on top.
  std::stack<std::function<void()>> OnBack;

 protected:
  SingleCase() = default;

  /// Registers this component, or, when another live instance is registered, marks this one
  /// `IsDestroy` and destroys its scene object. A subclass that overrides it calls this one.
  void Awake() override {
    std::shared_ptr<T> registered = instance.lock();
    if (Engine::IsAlive(registered) && registered.get() != static_cast<T*>(this)) {
      IsDestroy = true;
      Engine::Object::Destroy(gameObject());
      return;
    }
    instance = std::dynamic_pointer_cast<T>(shared_from_this());
  }

  /// The registered instance (not owned).
  static inline std::weak_ptr<T> instance;
};
