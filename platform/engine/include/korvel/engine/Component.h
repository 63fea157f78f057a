#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "korvel/engine/GameObject.h"
#include "korvel/engine/Object.h"
#include "korvel/engine/Routine.h"

namespace Engine {

class SerializedFields;

/// Stands in for the engine's scene-component base (the behaviour scripts derive from). The
/// engine calls its callbacks on the main thread:
///
/// - `Awake` when the component is added to an active object, or when its object first becomes
///   active (for a loaded scene or an instantiated prefab: after every object of it exists and
///   every stored field is read);
/// - `Start` once, before the component's first `Update`, at the start of the next frame;
/// - `Update` every frame while the object is active in the hierarchy;
/// - `OnValidate` when its stored settings are edited (`NotifyEdited`); never while playing on a
///   device;
/// - `OnApplicationQuit` once when the application quits, before the frame loop ends;
/// - `OnDestroy` when the component or its object is destroyed (if it had woken).
///
/// An error that escapes a callback, a repeating call or a routine is logged as an exception and
/// does not end the program.
///
/// Methods that the engine calls by name (repeating calls, messages, listeners stored in a scene)
/// are declared with `DeclareMethod`, usually in the constructor.
///
/// Thread: engine main thread only.
class Component : public Object {
 public:
  Component() = default;

  /// The object that carries the component; null once it is gone.
  [[nodiscard]] std::shared_ptr<GameObject> gameObject() const { return game_object_.lock(); }
  template <class T>
  [[nodiscard]] std::shared_ptr<T> GetComponent() const {
    auto owner = gameObject();
    return owner ? owner->template GetComponent<T>() : nullptr;
  }
  /// The name of the object that carries the component ("" when detached).
  [[nodiscard]] std::string name() const;

  // Repeating and delayed calls by method name. Times are in scaled seconds; a call is made at
  // most once per frame. An unknown method name logs an error and schedules nothing.
  void Invoke(std::string_view method, float delay);
  void InvokeRepeating(std::string_view method, float time, float repeatRate);
  void CancelInvoke();
  void CancelInvoke(std::string_view method);
  [[nodiscard]] bool IsInvoking(std::string_view method) const;

  /// Starts `routine` on this component: it runs at once up to its first wait, and the frame
  /// loop resumes it after each wait. It ends with the component. A routine object can be
  /// started once; starting it again raises `Korvel::InvalidOperationError`. An inactive object
  /// cannot start routines: an error is logged and an empty handle returned.
  Coroutine StartCoroutine(Routine routine);
  void StopCoroutine(const Coroutine& coroutine);
  void StopAllCoroutines();

  /// Calls a method declared by name; false when there is none. A method that takes no text
  /// ignores `argument`.
  bool CallMethod(std::string_view method, const std::string& argument = {});
  [[nodiscard]] bool HasMethod(std::string_view method) const;

  /// Tells the component its stored settings were edited: runs `OnValidate`.
  void NotifyEdited();

  /// Whether `Awake` / `Start` have run.
  [[nodiscard]] bool HasWoken() const noexcept { return woken_; }
  [[nodiscard]] bool HasStarted() const noexcept { return started_; }

 protected:
  virtual void Awake() {}
  virtual void Start() {}
  virtual void Update() {}
  virtual void OnValidate() {}
  virtual void OnApplicationQuit() {}
  virtual void OnDestroy() {}
  /// Reads the fields stored for this component in a scene or prefab file.
  virtual void Deserialize(SerializedFields& fields) { (void)fields; }

  void DeclareMethod(std::string name, std::function<void()> method);
  void DeclareMethod(std::string name, std::function<void(const std::string&)> method);

 private:
  friend class detail::World;
  friend class GameObject;

  struct Method {
    std::function<void()> plain;
    std::function<void(const std::string&)> with_text;
  };

  std::weak_ptr<GameObject> game_object_;
  std::map<std::string, Method, std::less<>> methods_;
  bool woken_ = false;
  bool started_ = false;
  bool start_pending_ = false;
};

}  // namespace Engine
