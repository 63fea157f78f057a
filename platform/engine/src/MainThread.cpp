#include "korvel/engine/MainThread.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <thread>

#include "detail/Deadline.h"
#include "detail/IdleReactorHold.h"
#include "detail/World.h"
#include "korvel/common/Mutex.h"
#include "korvel/engine/IdleReactor.h"

namespace Engine {

namespace {
struct Queue {
  Korvel::Mutex mutex;
  std::condition_variable posted;
  std::deque<std::function<void()>> items KORVEL_GUARDED_BY(mutex);
  // Set under the mutex whenever `items` is not empty: lets the checks made every frame and on
  // every wake skip the lock when nothing is posted, the rule on the main thread.
  std::atomic<bool> hasItems{false};
  std::atomic<bool> woken{false};
  // Threads in `WaitForWake`, counted under the mutex before they test and sleep, so that a
  // wake with nobody asleep needs no lock and no system call.
  std::atomic<int> sleepers{0};
  std::atomic<IdleReactor*> registered{nullptr};
  // The reactor the event-driven loop holds (main thread only), and the one a sleeper waits in
  // (set before it counts itself a sleeper, so a waker that sees the count sees this too).
  IdleReactor* held = nullptr;
  std::atomic<IdleReactor*> sleepingIn{nullptr};
};

Queue& TheQueue() {
  static Queue queue;
  return queue;
}

std::atomic<std::thread::id> main_thread_id{};

// Wakes the main thread if it sleeps in `WaitForWake`.
void WakeSleeper(Queue& queue) {
  if (queue.sleepers.load() == 0) return;  // a thread about to sleep sees the reason first
  if (IdleReactor* reactor = queue.sleepingIn.load()) {
    // From the reactor's own I/O on the main thread, the wait sees the reason when that returns.
    if (!MainThread::IsMainThread()) reactor->Interrupt();
    return;
  }
  { Korvel::MutexLock lock(queue.mutex); }  // a sleeper between its test and its wait is now waiting
  queue.posted.notify_all();
}

bool WaitOnCondition(Queue& queue, std::optional<std::chrono::nanoseconds> limit) {
  Korvel::MutexLock lock(queue.mutex);
  queue.sleepers.fetch_add(1);
  auto ready = [&]() KORVEL_REQUIRES(queue.mutex) { return !queue.items.empty() || queue.woken.load(); };
  bool woken = true;
  if (limit) {
    woken = lock.WaitFor(queue.posted, *limit, ready);
  } else {
    lock.Wait(queue.posted, ready);
  }
  queue.sleepers.fetch_sub(1);
  return woken;
}

// Runs the held reactor until woken, work is posted or the limit passes (`detail::Deadline`).
bool WaitInReactor(Queue& queue, IdleReactor& reactor, std::optional<std::chrono::nanoseconds> limit) {
  const detail::Deadline deadline(limit);
  queue.sleepingIn.store(&reactor);
  queue.sleepers.fetch_add(1);
  bool woken = false;
  bool reactorRuns = true;
  bool reactorRan = false;
  for (;;) {
    woken = queue.woken.load() || MainThread::HasWork();
    if (woken || deadline.Passed()) {
      // A wait that ends before the I/O had a turn (woken by the frame itself, say, that left
      // work for the next, or due at once) still gives it one that waits for nothing: frames
      // that always have work cannot hold it off.
      if (!reactorRan) reactorRuns = reactor.RunFor(std::chrono::nanoseconds(0));
      break;
    }
    reactorRuns = reactor.RunFor(deadline.Left());
    reactorRan = true;
    if (!reactorRuns) break;
  }
  queue.sleepers.fetch_sub(1);
  queue.sleepingIn.store(nullptr);
  if (reactorRuns) return woken;
  // The I/O has stopped for good: wait the rest without it.
  return WaitOnCondition(queue, deadline.Left());
}
}  // namespace

namespace detail {
void ClaimMainThread() {
  std::thread::id none{};
  main_thread_id.compare_exchange_strong(none, std::this_thread::get_id());
}
}  // namespace detail

bool MainThread::IsMainThread() {
  const auto owner = main_thread_id.load();
  return owner == std::thread::id{} || owner == std::this_thread::get_id();
}

void MainThread::Post(std::function<void()> work) {
  auto& queue = TheQueue();
  {
    Korvel::MutexLock lock(queue.mutex);
    queue.items.push_back(std::move(work));
    queue.hasItems.store(true);
  }
  queue.posted.notify_all();
  if (queue.sleepingIn.load() != nullptr) WakeSleeper(queue);
}

std::size_t MainThread::Drain() {
  auto& queue = TheQueue();
  if (!queue.hasItems.load()) return 0;
  std::deque<std::function<void()>> batch;
  {
    Korvel::MutexLock lock(queue.mutex);
    batch.swap(queue.items);
    queue.hasItems.store(false);
  }
  for (auto& work : batch) detail::World::Guarded(work);
  return batch.size();
}

bool MainThread::WaitForWork(std::chrono::milliseconds limit) {
  auto& queue = TheQueue();
  Korvel::MutexLock lock(queue.mutex);
  return lock.WaitFor(queue.posted, limit, [&]() KORVEL_REQUIRES(queue.mutex) { return !queue.items.empty(); });
}

void MainThread::Wake() {
  auto& queue = TheQueue();
  if (queue.woken.exchange(true)) return;  // already woken: that wake's notify covers this one
  WakeSleeper(queue);
}

bool MainThread::WaitForWake(std::optional<std::chrono::nanoseconds> limit) {
  auto& queue = TheQueue();
  if (queue.held != nullptr) return WaitInReactor(queue, *queue.held, limit);
  return WaitOnCondition(queue, limit);
}

void MainThread::RunIoFor(std::chrono::nanoseconds limit) {
  auto& queue = TheQueue();
  if (queue.held != nullptr && queue.held->RunFor(limit)) return;
  std::this_thread::sleep_for(limit);  // no I/O to run here, or it has stopped for good
}

void MainThread::SetIdleReactor(IdleReactor* reactor) { TheQueue().registered.store(reactor); }

void MainThread::ClearWake() { TheQueue().woken.store(false); }

bool MainThread::HasWork() { return TheQueue().hasItems.load(); }

void MainThread::Clear() {
  auto& queue = TheQueue();
  std::deque<std::function<void()>> dropped;
  {
    Korvel::MutexLock lock(queue.mutex);
    dropped.swap(queue.items);
    queue.hasItems.store(false);
  }
}

}  // namespace Engine

namespace Engine::detail {
void TouchMainThreadQueue() { (void)TheQueue(); }

void IdleReactorHold::Take() {
  auto& queue = TheQueue();
  if (taken_ != nullptr || queue.held != nullptr) return;
  IdleReactor* reactor = queue.registered.load();
  if (reactor == nullptr) return;
  reactor->Acquire();
  queue.held = taken_ = reactor;
}

void IdleReactorHold::Poll() {
  if (taken_ != nullptr) taken_->RunFor(std::chrono::nanoseconds(0));
}

IdleReactorHold::~IdleReactorHold() {
  if (taken_ == nullptr) return;
  TheQueue().held = nullptr;
  taken_->Release();
}
}  // namespace Engine::detail
