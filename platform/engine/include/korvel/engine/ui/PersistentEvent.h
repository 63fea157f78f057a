#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "korvel/common/Delegate.h"
#include "korvel/common/Event.h"
#include "korvel/engine/Component.h"
#include "korvel/engine/SerializedFields.h"

namespace Engine {

/// Stands in for the engine UI's event type. A UI element's event with two kinds of listeners: calls stored in the
/// scene (a target component and a method name, with an optional text argument) and listeners added by code. Raising
/// calls the stored ones first, then the code-added ones, each in the order added. `RemoveAllListeners` removes only
/// the code-added ones: the scene's stay.
///
/// Thread: engine main thread only.
template <class... Args>
class PersistentEvent {
 public:
  using Listener = Korvel::Delegate<void(Args...)>;

  struct StoredCall {
    std::weak_ptr<Component> target;
    std::string method;
    std::optional<std::string> argument;
  };

  void AddListener(Listener listener) { listeners_.Subscribe(std::move(listener)); }
  void RemoveListener(const Listener& listener) { listeners_.Unsubscribe(listener); }
  void RemoveAllListeners() { listeners_.Clear(); }

  void AddPersistentListener(const std::shared_ptr<Component>& target, std::string method,
                             std::optional<std::string> argument = std::nullopt) {
    stored_.push_back({target, std::move(method), std::move(argument)});
  }
  [[nodiscard]] std::size_t GetPersistentEventCount() const noexcept { return stored_.size(); }
  [[nodiscard]] std::size_t GetListenerCount() const { return listeners_.Count(); }

  void Invoke(Args... args) {
    auto stored = stored_;
    for (const auto& call : stored) {
      auto target = call.target.lock();
      if (!IsAlive(target)) continue;
      target->CallMethod(call.method, call.argument.value_or(std::string()));
    }
    listeners_.Raise(args...);
  }

  /// Reads stored calls from a field: [{"target": {"ref": "<id>"}, "method": "Name",
  /// "argument": "text"}]. A target naming an object calls the first of its components that
  /// declares the method.
  void ReadStoredCalls(SerializedFields& fields, std::string_view name) {
    if (!fields.Has(name)) return;
    const auto& list = fields.json().at(std::string(name));
    if (!list.is_array()) throw Korvel::DecodingError("'" + std::string(name) + "' must be a list of calls");
    auto pending = std::make_shared<std::vector<Pending>>(list.size());
    for (std::size_t i = 0; i < list.size(); ++i) {
      const auto& entry = list[i];
      if (!entry.is_object() || !entry.contains("target")) throw Korvel::DecodingError("a stored call needs a target");
      (*pending)[i].method = entry.value("method", std::string());
      if (entry.contains("argument") && entry["argument"].is_string())
        (*pending)[i].argument = entry["argument"].get<std::string>();
      fields.RefValue(entry["target"], (*pending)[i].object);
    }
    fields.Then([this, pending] {
      for (auto& call : *pending) {
        if (!call.object) continue;
        std::shared_ptr<Component> target;
        for (const auto& component : call.object->components()) {
          if (component->HasMethod(call.method)) {
            target = component;
            break;
          }
        }
        if (target) AddPersistentListener(target, call.method, call.argument);
      }
    });
  }

 private:
  struct Pending {
    std::shared_ptr<GameObject> object;
    std::string method;
    std::optional<std::string> argument;
  };

  std::vector<StoredCall> stored_;
  Korvel::Event<Args...> listeners_;
};

}  // namespace Engine
