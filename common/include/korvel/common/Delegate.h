#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

namespace Korvel {

template <class Signature>
class Delegate;

/// A callable with an identity, so that an event can remove the handler it was given.
///
/// Two delegates are equal when they call the same thing: the same free function, the same
/// member function on the same object, or copies of one delegate made from a lambda or other
/// function object. Two delegates made separately from equal lambdas are not equal.
///
/// Thread safety: a delegate is an immutable value; copies may be called from any thread.
template <class R, class... Args>
class Delegate<R(Args...)> {
 public:
  Delegate() = default;

  /// A delegate of a free or static function; equal to every delegate of the same function.
  Delegate(R (*function)(Args...)) : call_(function), kind_(Kind::function) {  // NOLINT(runtime/explicit)
    StoreIdentity(function);
  }

  /// A delegate of `method` on `object`; equal to every delegate of the same pair.
  template <class T, class Method>
    requires std::is_member_function_pointer_v<Method>
  Delegate(T* object, Method method)
      : call_([object, method](Args... args) -> R { return (object->*method)(std::forward<Args>(args)...); }),
        kind_(Kind::method) {
    identity_[0] = reinterpret_cast<std::uintptr_t>(object);
    StoreIdentity(method, 1);
  }

  /// A delegate of a function object; its copies are equal to it, nothing else is.
  template <class F>
    requires(!std::is_same_v<std::decay_t<F>, Delegate> && !std::is_pointer_v<std::decay_t<F>> &&
             std::is_invocable_r_v<R, F&, Args...>)
  Delegate(F&& function)  // NOLINT(runtime/explicit)
      : call_(std::forward<F>(function)), kind_(Kind::object), token_(std::make_shared<char>()) {}

  R operator()(Args... args) const { return call_(std::forward<Args>(args)...); }

  explicit operator bool() const noexcept { return static_cast<bool>(call_); }

  friend bool operator==(const Delegate& a, const Delegate& b) noexcept {
    if (a.kind_ != b.kind_) return false;
    if (a.kind_ == Kind::object) return a.token_ == b.token_;
    return a.identity_ == b.identity_;
  }

 private:
  enum class Kind : std::uint8_t { empty, function, method, object };

  // Copies the bytes of a function or member-function pointer into the identity, from slot `first`.
  template <class P>
  void StoreIdentity(const P& pointer, std::size_t first = 0) {
    static_assert(sizeof(P) <= sizeof(std::uintptr_t) * 2, "pointer too large for a delegate identity");
    std::memcpy(identity_.data() + first, &pointer, sizeof(P));
  }

  std::function<R(Args...)> call_;
  Kind kind_ = Kind::empty;
  std::array<std::uintptr_t, 3> identity_{};
  std::shared_ptr<char> token_;
};

}  // namespace Korvel
