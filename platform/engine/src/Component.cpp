/*
 * Gives components methods that can be called by name, delayed calls and coroutines. DeclareMethod
 * fills a table that CallMethod searches at run time; Invoke and InvokeRepeating only check that
 * table, then hand the World a record with a due time. StartCoroutine passes a routine's handle to
 * the World, and the await_transform overloads turn each co_await into a readiness test on a clock
 * or on a child run. The current time, the pending calls and the running routines are shared state
 * of the World, not of the component.
 */
#include "korvel/engine/Component.h"

#include "detail/World.h"
#include "korvel/common/Errors.h"
#include "korvel/engine/Debug.h"

namespace Engine {

std::string Component::name() const {
  auto owner = gameObject();
  return owner ? owner->name : std::string();
}

// Both overloads write to one table, so a later declaration under the same name replaces the
// earlier one, even one of the other kind.
void Component::DeclareMethod(std::string name, std::function<void()> method) {
  methods_[std::move(name)] = Method{std::move(method), nullptr};
}

void Component::DeclareMethod(std::string name, std::function<void(const std::string&)> method) {
  methods_[std::move(name)] = Method{nullptr, std::move(method)};
}

bool Component::HasMethod(std::string_view method) const { return methods_.find(method) != methods_.end(); }

bool Component::CallMethod(std::string_view method, const std::string& argument) {
  auto it = methods_.find(method);
  if (it == methods_.end()) return false;
  Method call = it->second;  // the method may redeclare itself while it runs
  // A plain method runs without the argument. The result is true for any declared name, even if
  // its function is empty.
  if (call.with_text) {
    call.with_text(argument);
  } else if (call.plain) {
    call.plain();
  }
  return true;
}

// An undeclared name is logged here, at the time of the request, and nothing is queued. With world
// time 10 and a delay of 2.5 the call is due at 12.5.
void Component::Invoke(std::string_view method, float delay) {
  if (!HasMethod(method)) {
    Debug::LogError("Trying to Invoke method: " + name() + "." + std::string(method) + " couldn't be called.");
    return;
  }
  auto& world = detail::World::Get();
  detail::Invocation call;
  // shared_from_this throws std::bad_weak_ptr unless a shared_ptr already owns the component, so
  // this cannot be used from a constructor.
  call.target = std::static_pointer_cast<Component>(shared_from_this());
  call.target_key = this;
  call.method = std::string(method);
  call.due = world.time + delay;
  world.AddInvocation(std::move(call));
}

void Component::InvokeRepeating(std::string_view method, float time, float repeatRate) {
  // Tested before the name, so a bad rate throws even where an unknown method would only be
  // logged.
  if (repeatRate <= 0) throw Korvel::ArgumentError("repeat rate must be greater than zero", "repeatRate");
  if (!HasMethod(method)) {
    Debug::LogError("Trying to Invoke method: " + name() + "." + std::string(method) + " couldn't be called.");
    return;
  }
  auto& world = detail::World::Get();
  detail::Invocation call;
  call.target = std::static_pointer_cast<Component>(shared_from_this());
  call.target_key = this;
  call.method = std::string(method);
  // The rate does not count toward the first call: at world time 10, time 2 and repeatRate 0.5
  // make it due at 12.
  call.due = world.time + time;
  call.rate = repeatRate;
  call.repeating = true;
  world.AddInvocation(std::move(call));
}

void Component::CancelInvoke() { detail::World::Get().CancelInvocations(*this, std::nullopt); }

void Component::CancelInvoke(std::string_view method) { detail::World::Get().CancelInvocations(*this, method); }

bool Component::IsInvoking(std::string_view method) const { return detail::World::Get().HasInvocation(*this, method); }

Coroutine Component::StartCoroutine(Routine routine) {
  if (!routine.Valid()) throw Korvel::InvalidOperationError("the routine was already started or is empty");
  auto owner = gameObject();
  // A refused start is logged and returns an empty Coroutine, which IsDone reports as done. The
  // routine has not been released at this point, so its handle stays with the parameter.
  if (IsDestroyed() || !owner || !owner->activeInHierarchy()) {
    Debug::LogError("Coroutine couldn't be started because the game object '" + name() + "' is inactive!");
    return Coroutine();
  }
  auto self = std::static_pointer_cast<Component>(shared_from_this());
  return Coroutine(detail::World::Get().StartRoutine(self, routine.Release()));
}

void Component::StopCoroutine(const Coroutine& coroutine) {
  if (coroutine.run()) detail::World::Get().StopRoutine(*coroutine.run());
}

void Component::StopAllCoroutines() { detail::World::Get().StopRoutinesOf(*this); }

void Component::NotifyEdited() {
  detail::World::Guarded([&] { OnValidate(); });
}

bool Coroutine::IsDone() const { return !run_ || run_->done; }

// ---------------------------------------------------------------------------------------------

namespace detail {

Routine RoutinePromise::get_return_object() noexcept {
  return Routine(std::coroutine_handle<RoutinePromise>::from_promise(*this));
}

RoutinePromise::FrameWait RoutinePromise::await_transform(WaitForSeconds wait) {
  // The end time is fixed once, when the co_await is reached: at time 5 a wait of 2 seconds
  // becomes ready at the first check that sees 7 or more.
  const double until = World::Get().time + wait.seconds;
  return {this, [until] { return World::Get().time >= until; }, WaitClock::GameTime, until};
}

RoutinePromise::FrameWait RoutinePromise::await_transform(WaitForSecondsRealtime wait) {
  const double until = World::Get().unscaled_time + wait.seconds;
  return {this, [until] { return World::Get().unscaled_time >= until; }, WaitClock::RealTime, until};
}

RoutinePromise::FrameWait RoutinePromise::await_transform(NextFrame) {
  return {this, [] { return true; }, WaitClock::NextFrame};
}

// Release moves the coroutine handle into the awaiter's pending field, where it stays until
// await_ready starts or destroys it.
RoutinePromise::NestedWait RoutinePromise::await_transform(Routine&& routine) {
  if (!routine.Valid()) throw Korvel::InvalidOperationError("the routine was already started or is empty");
  if (run == nullptr) throw Korvel::InvalidOperationError("a nested routine needs a started parent");
  return NestedWait{this, routine.Release(), nullptr};
}

bool RoutinePromise::NestedWait::await_ready() {
  // The child starts now, inside the parent's step, as a routine of the same component.
  auto owner = promise->run->owner.lock();
  // With the owning component gone nothing will take the handle, so it is destroyed here. The
  // parent goes on without suspending, and child stays null for await_resume.
  if (!owner) {
    pending.destroy();
    return true;
  }
  child = World::Get().StartRoutine(owner, std::exchange(pending, nullptr), true);
  // A child that finished within its first step lets the parent continue in the same step.
  return child->done;
}

void RoutinePromise::NestedWait::await_suspend(std::coroutine_handle<>) {
  // The test keeps its own copy of child and so does not reach back into this awaiter.
  auto watched = child;
  promise->ready = [watched] { return watched->done; };
  promise->wait_clock = WaitClock::Nested;
}

// An error that ended the child is thrown again at the parent's co_await, where the parent can
// catch it.
void RoutinePromise::NestedWait::await_resume() const {
  if (child && child->error) std::rethrow_exception(child->error);
}

}  // namespace detail
}  // namespace Engine
