/*
 * Owns the object trees and drives them frame by frame. Step advances the clocks, runs the work
 * posted to the main thread, then starts, updates, invokes and resumes what is due; destruction,
 * scene changes and quitting follow at the end of the frame. User code can add, move or destroy
 * objects at nearly any point, so the phases work on copies of the lists and check that each entry
 * is still alive. Roots live in two lists: scene roots go when a scene is unloaded, while kept
 * roots stay until destroyed or reset.
 */
#include "detail/World.h"

#include <algorithm>
#include <atomic>

#include "korvel/common/Errors.h"
#include "korvel/engine/Debug.h"
#include "korvel/engine/MainThread.h"
#include "korvel/engine/Player.h"
#include "korvel/engine/SceneManager.h"

namespace Engine {

namespace {
// Starts at 1, so no object gets the id 0. Relaxed order is enough because the ids need only
// differ from one another.
std::atomic<std::uint64_t> next_instance_id{1};
}

Object::Object() : id_(next_instance_id.fetch_add(1, std::memory_order_relaxed)) {}

namespace detail {

World& World::Get() {
  static World world;
  return world;
}

// Hooks are never removed: each one runs at the end of each later Reset.
void OnReset(std::function<void()> hook) { World::Get().reset_hooks.push_back(std::move(hook)); }

void World::LogCurrentException() { Debug::LogException(std::current_exception()); }

std::vector<std::shared_ptr<Component>> AllComponents(bool includeInactive) {
  return World::Get().Components(includeInactive);
}

// ---------------------------------------------------------------------------------------------
// Hierarchy

std::shared_ptr<GameObject> World::NewObject(std::string name, bool building) {
  auto object = std::make_shared<GameObject>(GameObject::ConstructKey{});
  object->name = std::move(name);
  object->building_ = building;
  // Each new object begins as a scene root. Reparent or Keep moves it from there.
  scene_roots_.push_back(object);
  return object;
}

std::vector<std::shared_ptr<GameObject>>& World::RootsOf(const GameObject& root) {
  return IsKept(root) ? kept_roots_ : scene_roots_;
}

bool World::IsKept(const GameObject& root) const {
  // Compares addresses in the root list, so the answer is false for a child even when its root is
  // kept.
  return std::any_of(kept_roots_.begin(), kept_roots_.end(), [&](const auto& kept) { return kept.get() == &root; });
}

std::vector<std::shared_ptr<GameObject>> World::AllRoots() const {
  std::vector<std::shared_ptr<GameObject>> roots = scene_roots_;
  roots.insert(roots.end(), kept_roots_.begin(), kept_roots_.end());
  return roots;
}

namespace {
// An absent object is no error. The list may hold the last reference, so callers keep their own
// shared_ptr while they go on using the object.
void EraseFrom(std::vector<std::shared_ptr<GameObject>>& list, const GameObject* object) {
  list.erase(std::remove_if(list.begin(), list.end(), [&](const auto& entry) { return entry.get() == object; }),
             list.end());
}
}  // namespace

void World::Reparent(const std::shared_ptr<GameObject>& object, const std::shared_ptr<GameObject>& parent) {
  if (!object || object->IsDestroyed()) return;
  // Walks from the new parent up to its root. Meeting the object on the way would mean a cycle, in
  // which walks up the tree would never end. A null parent skips the loop.
  for (auto walk = parent; walk; walk = walk->parent()) {
    if (walk == object) throw Korvel::ArgumentError("an object cannot become a child of itself or its descendants");
  }
  // Both facts are read while the object is still in its old place. The kept state matters when it
  // becomes a root: a child taken out of a kept tree becomes a kept root itself.
  const bool was_active = object->activeInHierarchy();
  const bool kept = IsKept(*object->root());
  if (auto old_parent = object->parent()) {
    EraseFrom(old_parent->children_, object.get());
  } else {
    // An object without a parent is in one of the two root lists, and erasing from the other does
    // nothing.
    EraseFrom(scene_roots_, object.get());
    EraseFrom(kept_roots_, object.get());
  }
  object->parent_ = parent;
  if (parent) {
    parent->children_.push_back(object);
  } else {
    (kept ? kept_roots_ : scene_roots_).push_back(object);
  }
  // Moving out from under an inactive parent can make the tree active for the first time, so
  // components that have not yet woken do so now.
  if (!was_active && object->activeInHierarchy()) WakeTree(*object);
}

// Meant for roots, since it moves the object between root lists without unlinking it from a
// parent. UnloadScene then leaves it alone.
void World::Keep(const std::shared_ptr<GameObject>& root) {
  if (!root || root->IsDestroyed() || IsKept(*root)) return;
  EraseFrom(scene_roots_, root.get());
  kept_roots_.push_back(root);
}

void World::AttachComponent(GameObject& owner, const std::shared_ptr<Component>& component) {
  if (!component) throw Korvel::ArgumentNullError("component");
  if (owner.IsDestroyed()) throw Korvel::InvalidOperationError("cannot add a component to a destroyed object");
  // A component belongs to one object; attaching it to a second while the first exists is refused.
  if (!component->game_object_.expired())
    throw Korvel::InvalidOperationError("the component already belongs to an object");
  component->game_object_ = std::static_pointer_cast<GameObject>(owner.shared_from_this());
  owner.components_.push_back(component);
  // While the object is being built, waking is left to FinishBuilding, which runs after the fields
  // have been read.
  if (!owner.building_ && owner.activeInHierarchy()) Wake(component);
}

void World::FinishBuilding(const std::vector<std::shared_ptr<GameObject>>& roots) {
  std::function<void(GameObject&)> clear = [&](GameObject& object) {
    object.building_ = false;
    for (auto& child : object.children_) clear(*child);
  };
  // All trees lose the mark before any component wakes. CollectComponents passes over objects
  // being built, so an Awake in the first tree could not otherwise find components in the second.
  for (const auto& root : roots) clear(*root);
  for (const auto& root : roots) {
    // Checked for each root because an earlier Awake may have destroyed or deactivated it.
    if (IsAlive(root) && root->activeInHierarchy()) WakeTree(*root);
  }
}

void World::SetActive(GameObject& object, bool active) {
  if (object.active_ == active) return;
  // Switching off only sets the flag, which the frame phases check. Switching on under an inactive
  // parent wakes nothing until the parent becomes active.
  object.active_ = active;
  if (active && !object.building_ && object.activeInHierarchy()) WakeTree(object);
}

// ---------------------------------------------------------------------------------------------
// Lifecycle

void World::WakeTree(GameObject& object) {
  // Looks at this object only; callers make sure that its parents are active.
  if (object.IsDestroyed() || !object.active_ || object.building_) return;
  // Copied, as is the child list below, because an Awake may attach or destroy components and
  // children while the loop runs.
  auto components = object.components_;
  for (auto& component : components) {
    if (!component->woken_ && IsAlive(component)) Wake(component);
  }
  auto children = object.children_;
  for (auto& child : children) {
    if (child->activeSelf()) WakeTree(*child);
  }
}

void World::Wake(const std::shared_ptr<Component>& component) {
  if (component->woken_) return;
  // Set before the call, so an Awake that switches its own object off and on does not run a second
  // time.
  component->woken_ = true;
  Guarded([&] { component->Awake(); });
  // Start does not run here. It waits in the queue for StartPending, and a component destroyed by
  // its own Awake is not queued.
  if (IsAlive(component) && !component->start_pending_ && !component->started_) {
    component->start_pending_ = true;
    pending_start_.push_back(component);
  }
}

void World::DestroyLater(const std::shared_ptr<Object>& object) {
  if (!IsAlive(object)) return;
  // Outside the frame loop the end of the frame is the next frame's end.
  object->destroy_requested_ = true;
  pending_destroy_.push_back(object);
}

bool World::DestroyRequested(const Component& component) {
  if (component.destroy_requested_) return true;
  // A request on the owner or an object above it counts too, as destroying that object takes the
  // component with it.
  for (auto object = component.gameObject(); object; object = object->parent()) {
    if (object->destroy_requested_) return true;
  }
  return false;
}

void World::DestroyNow(const std::shared_ptr<Object>& object) {
  if (!IsAlive(object)) return;
  if (auto as_object = std::dynamic_pointer_cast<GameObject>(object)) {
    DestroyObjectTree(as_object);
  } else if (auto as_component = std::dynamic_pointer_cast<Component>(object)) {
    DestroyComponent(as_component, true);
  } else {
    // Other kinds of object have no tree or callbacks to take down, so marking them is enough.
    object->destroyed_ = true;
  }
}

void World::DestroyObjectTree(const std::shared_ptr<GameObject>& object) {
  if (object->IsDestroyed()) return;
  // Children first, then the object's own components, the way a tree is taken down.
  auto children = object->children_;
  for (auto& child : children) DestroyObjectTree(child);
  auto components = object->components_;
  // No detaching one by one, since the whole list is cleared right after.
  for (auto& component : components) DestroyComponent(component, false);
  object->components_.clear();
  object->destroyed_ = true;
  if (auto parent = object->parent()) {
    EraseFrom(parent->children_, object.get());
  } else {
    EraseFrom(scene_roots_, object.get());
    EraseFrom(kept_roots_, object.get());
  }
}

void World::DestroyComponent(const std::shared_ptr<Component>& component, bool detach) {
  if (component->IsDestroyed()) return;
  // Marked first, so an OnDestroy that destroys the same component again returns at once. Its
  // timed calls and routines are also ended before OnDestroy runs.
  component->destroyed_ = true;
  CancelInvocations(*component, std::nullopt);
  StopRoutinesOf(*component);
  // A component that never woke gets no OnDestroy, so the two calls stay paired.
  if (component->woken_) Guarded([&] { component->OnDestroy(); });
  if (detach) {
    if (auto owner = component->gameObject()) {
      auto& list = owner->components_;
      list.erase(std::remove(list.begin(), list.end(), component), list.end());
    }
  }
}

void World::UnloadScene() {
  // A copy, because DestroyObjectTree erases each root from scene_roots_. Kept roots are not
  // touched.
  auto roots = scene_roots_;
  for (auto& root : roots) DestroyObjectTree(root);
  scene_roots_.clear();
}

void World::CollectComponents(const GameObject& object, bool include_inactive,
                              std::vector<std::shared_ptr<Component>>& out) const {
  if (object.IsDestroyed() || object.building_) return;
  // Leaves out the whole branch: children of an inactive object are not visited even when their
  // own flag is on.
  if (!include_inactive && !object.activeSelf()) return;
  for (const auto& component : object.components_) {
    if (!component->IsDestroyed()) out.push_back(component);
  }
  for (const auto& child : object.children_) CollectComponents(*child, include_inactive, out);
}

std::vector<std::shared_ptr<Component>> World::Components(bool include_inactive) const {
  std::vector<std::shared_ptr<Component>> out;
  for (const auto& root : scene_roots_) CollectComponents(*root, include_inactive, out);
  for (const auto& root : kept_roots_) CollectComponents(*root, include_inactive, out);
  return out;
}

// ---------------------------------------------------------------------------------------------
// Repeating calls

void World::AddInvocation(Invocation invocation) {
  // Shared, so that the copy of the list in InvokePhase points to the same entries and sees a
  // cancellation made during the phase.
  invocations_.push_back(std::make_shared<Invocation>(std::move(invocation)));
}

void World::CancelInvocations(const Component& target, std::optional<std::string_view> method) {
  for (auto& entry : invocations_) {
    // Marking comes before erasing, because InvokePhase may still hold the entry in its copy and
    // must skip it. Without a method name, all calls of the component are cancelled.
    if (entry->target_key == &target && (!method || entry->method == *method)) entry->cancelled = true;
  }
  std::erase_if(invocations_, [](const auto& entry) { return entry->cancelled; });
}

bool World::HasInvocation(const Component& target, std::string_view method) const {
  return std::any_of(invocations_.begin(), invocations_.end(), [&](const auto& entry) {
    return !entry->cancelled && entry->target_key == &target && entry->method == method;
  });
}

void World::InvokePhase() {
  auto due = invocations_;
  for (auto& entry : due) {
    if (entry->cancelled || entry->due > time) continue;
    auto target = entry->target.lock();
    if (!IsAlive(target)) {
      entry->cancelled = true;
      continue;
    }
    if (entry->repeating) {
      // Counts from the due time, not from now, so a repeating call does not drift. With due 1.0,
      // rate 0.5 and a frame at 1.2, the next is due at 1.5. A late call runs once per frame until
      // it has caught up.
      entry->due += entry->rate;
    } else {
      // Marked before the call, so the method can schedule itself again and HasInvocation no
      // longer reports the call now running.
      entry->cancelled = true;
    }
    Guarded([&] { target->CallMethod(entry->method); });
  }
  std::erase_if(invocations_, [](const auto& entry) { return entry->cancelled; });
}

// ---------------------------------------------------------------------------------------------
// Routines

std::shared_ptr<RoutineRun> World::StartRoutine(const std::shared_ptr<Component>& owner, Routine::Handle handle,
                                                bool awaited_by_parent) {
  auto run = std::make_shared<RoutineRun>();
  run->handle = handle;
  run->awaited_by_parent = awaited_by_parent;
  run->owner = owner;
  handle.promise().run = run.get();
  // Listed before the first Resume, so that stopping the owner's routines from inside this one
  // finds it. Resume then runs it up to its first wait before StartRoutine returns.
  runs_.push_back(run);
  Resume(*run);
  return run;
}

void World::Resume(RoutineRun& run) {
  if (run.done || !run.handle) return;
  run.running = true;
  // Forgets the wait that has just ended; a new one is set when the routine suspends again.
  run.handle.promise().ready = nullptr;
  run.handle.resume();
  run.running = false;
  run.suspended_frame = frame_count;
  // A stop asked for while the routine was running is carried out here, once it has suspended,
  // because a running coroutine must not be destroyed.
  if (run.handle.done() || run.stop_requested) {
    // Taken before destroy(), since the promise is part of the coroutine's frame and goes with it.
    run.error = run.handle.promise().error;
    run.handle.destroy();
    run.handle = nullptr;
    run.done = true;
    // The error of an awaited child is not logged here but stays in run.error for the parent.
    if (run.error && !run.awaited_by_parent) Debug::LogException(run.error);
  }
}

void World::StopRoutine(RoutineRun& run) {
  if (run.done) return;
  // The routine is stopping itself or is stopped by something it called. Resume finishes the job
  // when control returns to it.
  if (run.running) {
    run.stop_requested = true;
    return;
  }
  if (run.handle) run.handle.destroy();
  run.handle = nullptr;
  run.done = true;
}

void World::StopRoutinesOf(const Component& owner) {
  auto runs = runs_;
  for (auto& run : runs) {
    auto run_owner = run->owner.lock();
    // Also ends routines whose owner no longer exists, since nothing else would stop them before
    // the next RoutinePhase.
    if (run_owner.get() == &owner || (!run_owner && !run->done)) StopRoutine(*run);
  }
}

void World::RoutinePhase() {
  auto runs = runs_;
  for (auto& run : runs) {
    if (run->done) continue;
    if (!IsAlive(run->owner.lock())) {
      StopRoutine(*run);
      continue;
    }
    // A routine goes on in a later frame at the earliest. One that suspended in frame 10, perhaps
    // because it was only started then, is not looked at until frame 11.
    if (run->suspended_frame >= frame_count) continue;
    auto& promise = run->handle.promise();
    // A suspended routine without a condition goes on in the next frame.
    bool ready = true;
    if (promise.ready) {
      try {
        ready = promise.ready();
      } catch (...) {
        // A failing wait ends its routine like an error inside it.
        LogCurrentException();
        StopRoutine(*run);
        continue;
      }
    }
    if (ready) Resume(*run);
  }
  std::erase_if(runs_, [](const auto& run) { return run->done; });
}

// ---------------------------------------------------------------------------------------------
// Frame loop

void World::StartPending() {
  // A Start may wake further components, and these get their Start in the same frame in another
  // round. The limit of 64 rounds keeps components that go on creating others from holding the
  // frame for ever; the rest wait for the next one.
  for (int round = 0; round < 64 && !pending_start_.empty(); ++round) {
    auto batch = std::move(pending_start_);
    pending_start_.clear();
    std::vector<std::weak_ptr<Component>> waiting;
    for (auto& weak : batch) {
      auto component = weak.lock();
      if (!IsAlive(component) || component->started_) continue;
      // Destroyed before its first frame (a duplicate that destroys itself on waking): it never
      // starts, whatever its start would have done.
      if (DestroyRequested(*component)) continue;
      auto owner = component->gameObject();
      if (!owner || !owner->activeInHierarchy()) {
        // A component on an inactive object keeps its place in the queue and is tried again later.
        waiting.push_back(component);
        continue;
      }
      component->started_ = true;
      component->start_pending_ = false;
      Guarded([&] { component->Start(); });
    }
    if (pending_start_.empty()) {
      pending_start_ = std::move(waiting);
      break;
    }
    // Put in front of the newly queued ones, so that components start in the order they woke.
    pending_start_.insert(pending_start_.begin(), waiting.begin(), waiting.end());
  }
}

void World::UpdatePhase() {
  // The frame's components are snapshot first (an update may add or destroy some), into a buffer
  // kept from frame to frame; a frame run from inside an update takes a buffer of its own.
  std::vector<std::shared_ptr<Component>> components = std::move(update_buffer_);
  components.clear();
  for (const auto& root : scene_roots_) CollectComponents(*root, false, components);
  for (const auto& root : kept_roots_) CollectComponents(*root, false, components);
  for (auto& component : components) {
    // An earlier Update in this frame may have destroyed the component. One that has not had its
    // Start gets no Update either.
    if (!IsAlive(component) || !component->started_) continue;
    auto owner = component->gameObject();
    // Checked again with all parents, because an Update may have switched off an object after the
    // list was made.
    if (!owner || !owner->activeInHierarchy()) continue;
    Guarded([&] { component->Update(); });
  }
  // Lets go of the components, so the buffer does not keep destroyed ones alive, while the memory
  // stays reserved for the next frame.
  components.clear();
  update_buffer_ = std::move(components);
}

void World::EndOfFrame() {
  // An OnDestroy may ask for further destruction, which gets a round of its own, up to 64 in one
  // frame.
  for (int round = 0; round < 64 && !pending_destroy_.empty(); ++round) {
    auto batch = std::move(pending_destroy_);
    pending_destroy_.clear();
    for (auto& object : batch) DestroyNow(object);
  }
  if (pending_scene) {
    std::string name = std::move(*pending_scene);
    // Emptied before the load, so that a request left by the load itself is not wiped out. Step
    // has already left the frame, so LoadScene now loads directly.
    pending_scene.reset();
    Guarded([&] { SceneManager::LoadScene(name); });
  }
  if (quit_requested_ && !has_quit) Quit();
}

void World::Quit() {
  // Works on a list of its own that includes inactive objects, and tells only components that have
  // woken. Step returns false from then on.
  for (auto& component : Components(true)) {
    if (IsAlive(component) && component->woken_) Guarded([&] { component->OnApplicationQuit(); });
  }
  has_quit = true;
}

bool World::Step() {
  if (in_frame) throw Korvel::InvalidOperationError("a frame cannot be run from inside a frame");
  if (has_quit) return false;
  // The first frame does not advance the manual clock, so it has an elapsed time of 0 with either
  // kind of clock.
  if (manual_clock != nullptr && last_frame) manual_clock->Advance(manual_step);
  const auto now = clock->SteadyNow();
  double elapsed = 0;
  if (last_frame) elapsed = std::chrono::duration<double>(now - *last_frame).count();
  if (elapsed < 0) elapsed = 0;
  last_frame = now;
  unscaled_delta_time = static_cast<float>(elapsed);
  // The scale affects game time only. With 0.02 s elapsed at scale 0.5, delta_time and time gain
  // 0.01 while the unscaled values gain 0.02.
  delta_time = static_cast<float>(elapsed * time_scale);
  unscaled_time += elapsed;
  time += elapsed * time_scale;
  ++frame_count;

  in_frame = true;
  MainThread::ClearWake();  // this frame handles what woke it; a wake from here on runs another
  // Posted work runs first, so a web request that has completed resumes its waiters before this
  // frame's updates.
  MainThread::Drain();
  StartPending();
  UpdatePhase();
  InvokePhase();
  RoutinePhase();
  in_frame = false;  // a scene load asked for from here on takes effect at once
  EndOfFrame();
  return !has_quit;
}

// Tells how long the frame loop may sleep: 0 means that a frame is needed now, and nullopt that
// nothing here is waiting for a time.
std::optional<double> World::SecondsUntilWork() const {
  if (!pending_start_.empty() || !pending_destroy_.empty() || pending_scene || quit_requested_) return 0.0;
  // The times below count from the start of the last frame; part of that has passed already.
  double sinceFrame = 0;
  if (last_frame) sinceFrame = std::max(0.0, std::chrono::duration<double>(clock->SteadyNow() - *last_frame).count());
  std::optional<double> soonest;
  auto consider = [&](double fromFrameStart) {
    const double fromNow = std::max(0.0, fromFrameStart - sinceFrame);
    if (!soonest || fromNow < *soonest) soonest = fromNow;
  };
  // Game time stands still at scale 0: nothing that waits for it comes due until the scale changes,
  // which only a frame can do.
  auto inGameTime = [&](double until) {
    // Turns game seconds into real ones. At time 10 and scale 2, a call due at 11 comes 0.5 s
    // after the frame began; if 0.1 s of that has passed, 0.4 s remain.
    if (time_scale > 0) consider((until - time) / time_scale);
  };
  for (const auto& entry : invocations_) {
    if (!entry->cancelled) inGameTime(entry->due);
  }
  using WaitClock = RoutinePromise::WaitClock;
  for (const auto& run : runs_) {
    if (run->done || !run->handle) continue;
    const RoutinePromise& promise = run->handle.promise();
    switch (promise.wait_clock) {
      case WaitClock::NextFrame:
        return 0.0;
      case WaitClock::GameTime:
        inGameTime(promise.wait_until);
        break;
      case WaitClock::RealTime:
        consider(promise.wait_until - unscaled_time);
        break;
      case WaitClock::Nested:
        // The child's own wait counts; once it has ended the parent goes on in the next frame.
        if (promise.ready && promise.ready()) return 0.0;
        break;
      case WaitClock::Unknown:
        // Nothing tells when such a wait ends, so it is checked at intervals. Adding sinceFrame
        // cancels the subtraction in consider, which makes the interval count from now.
        consider(std::chrono::duration<double>(Player::kUnknownWaitCheck).count() + sinceFrame);
        break;
    }
  }
  return soonest;
}

void World::Reset() {
  // Objects go first, so OnDestroy still runs with the world's clocks and lists in place. What
  // those calls leave behind is cleared below.
  auto roots = AllRoots();
  for (auto& root : roots) DestroyObjectTree(root);
  scene_roots_.clear();
  kept_roots_.clear();
  // Ends the routines still unfinished after their owners are gone, so their coroutine frames are
  // released before the list is dropped.
  for (auto& run : runs_) StopRoutine(*run);
  runs_.clear();
  invocations_.clear();
  pending_start_.clear();
  pending_destroy_.clear();
  MainThread::Clear();
  last_frame.reset();
  time = unscaled_time = 0;
  delta_time = unscaled_delta_time = 0;
  time_scale = 1;
  frame_count = 0;
  in_frame = false;
  quit_requested_ = false;
  has_quit = false;
  pending_scene.reset();
  active_scene.clear();
  Debug::logMessageReceived.Clear();
  // Run last, when the world is back in its starting state. The list of hooks itself is kept,
  // because code such as the preferences registers only once.
  for (auto& hook : reset_hooks) hook();
}

}  // namespace detail
}  // namespace Engine
