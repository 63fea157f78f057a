#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "korvel/common/Errors.h"

namespace Engine {

/// A component's reference field that the scene must set: it holds its target as a shared
/// pointer does, and knows its own name so that using it unset says which field is missing.
///
/// Dereferencing it (`->`, `*`, `Get()`) while it is unset raises `Korvel::NullReferenceError`
/// "The field '<field>' of <owner> is not set"; raised in a component's step or routine, the
/// engine logs it and the program goes on. Testing it (`if (field)`, `field == nullptr`) never
/// raises. Bound to the scene with `SerializedFields::Ref(field)`, under its own name.
///
///   class Panel : public Engine::Component {
///    public:
///     Engine::SceneRef<Engine::Button> ok{"Panel", "ok"};
///   };
///
/// Thread: engine main thread only, as the component that holds it.
template <class T>
class SceneRef {
 public:
  /// `owner` and `field` name the field in errors and in the scene; both outlive the reference
  /// (string literals).
  SceneRef(const char* owner, const char* field) noexcept : owner_(owner), field_(field) {}

  SceneRef& operator=(std::shared_ptr<T> target) noexcept {
    target_ = std::move(target);
    return *this;
  }

  /// The target; raises `Korvel::NullReferenceError` when the field is unset.
  [[nodiscard]] const std::shared_ptr<T>& Get() const {
    if (!target_) {
      throw Korvel::NullReferenceError(std::string("The field '") + field_ + "' of " + owner_ + " is not set");
    }
    return target_;
  }
  T* operator->() const { return Get().get(); }
  T& operator*() const { return *Get(); }

  /// The target or null, without raising: for code that treats an unset field as optional.
  [[nodiscard]] const std::shared_ptr<T>& shared() const noexcept { return target_; }
  explicit operator bool() const noexcept { return static_cast<bool>(target_); }

  [[nodiscard]] const char* field() const noexcept { return field_; }
  [[nodiscard]] const char* owner() const noexcept { return owner_; }

  friend bool operator==(const SceneRef& ref, std::nullptr_t) noexcept { return !ref.target_; }
  template <class U>
  friend bool operator==(const SceneRef& ref, const std::shared_ptr<U>& other) noexcept {
    return ref.target_ == other;
  }

 private:
  const char* owner_;
  const char* field_;
  std::shared_ptr<T> target_;
};

}  // namespace Engine
