#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "korvel/common/Clock.h"
#include "korvel/common/Json.h"
#include "korvel/engine/Component.h"
#include "korvel/engine/GameObject.h"
#include "korvel/engine/Routine.h"

namespace Engine::detail {

class RoutineRun {
 public:
  RoutineRun() = default;
  RoutineRun(const RoutineRun&) = delete;
  RoutineRun& operator=(const RoutineRun&) = delete;
  ~RoutineRun() {
    if (handle) handle.destroy();
  }

  Routine::Handle handle;
  std::weak_ptr<Component> owner;
  std::exception_ptr error;
  std::int64_t suspended_frame = 0;
  bool done = false;
  bool awaited_by_parent = false;
  bool running = false;
  bool stop_requested = false;
};

struct Invocation {
  std::weak_ptr<Component> target;
  const Component* target_key = nullptr;
  std::string method;
  double due = 0;
  double rate = 0;
  bool repeating = false;
  bool cancelled = false;
};

/// Everything the engine holds for the process: the hierarchy, the frame state, scheduled
/// calls and routines. Main thread only.
class World {
 public:
  static World& Get();

  // Hierarchy.
  std::shared_ptr<GameObject> NewObject(std::string name, bool building = false);
  void Reparent(const std::shared_ptr<GameObject>& object, const std::shared_ptr<GameObject>& parent);
  void Keep(const std::shared_ptr<GameObject>& root);
  bool IsKept(const GameObject& root) const;
  std::vector<std::shared_ptr<GameObject>>& RootsOf(const GameObject& root);
  std::vector<std::shared_ptr<GameObject>> AllRoots() const;
  void AttachComponent(GameObject& owner, const std::shared_ptr<Component>& component);
  void FinishBuilding(const std::vector<std::shared_ptr<GameObject>>& roots);
  /// Builds objects from their JSON descriptions under `parent` (scene root when null), reads
  /// their stored fields, resolves references, then wakes them.
  std::vector<std::shared_ptr<GameObject>> Build(const nlohmann::json& objects,
                                                 const std::shared_ptr<GameObject>& parent);
  void SetActive(GameObject& object, bool active);

  // Lifecycle.
  void WakeTree(GameObject& object);
  void Wake(const std::shared_ptr<Component>& component);
  void DestroyLater(const std::shared_ptr<Object>& object);
  /// True when `component` or one of its objects up the hierarchy is to be destroyed at a frame end.
  static bool DestroyRequested(const Component& component);
  void DestroyNow(const std::shared_ptr<Object>& object);
  void UnloadScene();

  // Calls and routines.
  void AddInvocation(Invocation invocation);
  void CancelInvocations(const Component& target, std::optional<std::string_view> method);
  bool HasInvocation(const Component& target, std::string_view method) const;
  std::shared_ptr<RoutineRun> StartRoutine(const std::shared_ptr<Component>& owner, Routine::Handle handle,
                                           bool awaited_by_parent = false);
  void Resume(RoutineRun& run);
  void StopRoutine(RoutineRun& run);
  void StopRoutinesOf(const Component& owner);

  // Frame loop.
  bool Step();
  /// Unscaled seconds from now until the next frame has work of the world's own (0: at once);
  /// none when nothing is scheduled. Posted work is the main-thread queue's business.
  std::optional<double> SecondsUntilWork() const;
  void Reset();
  void RequestQuit() { quit_requested_ = true; }

  template <class F>
  static void Guarded(F&& f) {
    try {
      f();
    } catch (...) {
      LogCurrentException();
    }
  }
  static void LogCurrentException();

  // Time.
  Korvel::Clock* clock = &Korvel::Clock::System();
  Korvel::ManualClock* manual_clock = nullptr;
  std::chrono::milliseconds manual_step{0};
  std::optional<Korvel::Clock::Steady::time_point> last_frame;
  double time = 0;
  double unscaled_time = 0;
  float delta_time = 0;
  float unscaled_delta_time = 0;
  float time_scale = 1;
  std::int64_t frame_count = 0;
  bool in_frame = false;
  bool quit_requested_ = false;
  bool has_quit = false;

  std::optional<std::string> pending_scene;
  std::string active_scene;
  std::vector<std::function<void()>> reset_hooks;

 private:
  void StartPending();
  void UpdatePhase();
  void InvokePhase();
  void RoutinePhase();
  void EndOfFrame();
  void Quit();
  void CollectComponents(const GameObject& object, bool include_inactive,
                         std::vector<std::shared_ptr<Component>>& out) const;
  void DestroyObjectTree(const std::shared_ptr<GameObject>& object);
  void DestroyComponent(const std::shared_ptr<Component>& component, bool detach);

 public:
  std::vector<std::shared_ptr<Component>> Components(bool include_inactive) const;

 private:
  std::vector<std::shared_ptr<GameObject>> scene_roots_;
  std::vector<std::shared_ptr<GameObject>> kept_roots_;
  std::vector<std::weak_ptr<Component>> pending_start_;
  std::vector<std::shared_ptr<Object>> pending_destroy_;
  std::vector<std::shared_ptr<Invocation>> invocations_;
  std::vector<std::shared_ptr<RoutineRun>> runs_;
  std::vector<std::shared_ptr<Component>> update_buffer_;  // always empty between frames
};

/// Called by libraries that keep state the engine reset must clear.
void OnReset(std::function<void()> hook);

}  // namespace Engine::detail
