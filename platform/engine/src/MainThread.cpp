#include "korvel/engine/MainThread.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "detail/World.h"

namespace Engine {

namespace {
struct Queue {
  std::mutex mutex;
  std::condition_variable posted;
  std::deque<std::function<void()>> items;
  std::atomic<bool> woken{false};
  // Threads in `WaitForWake`, counted under the mutex before they test and sleep, so that a
  // wake with nobody asleep needs no lock and no system call.
  std::atomic<int> sleepers{0};
};

Queue& TheQueue() {
  static Queue queue;
  return queue;
}

std::atomic<std::thread::id> main_thread_id{};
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
    std::lock_guard lock(queue.mutex);
    queue.items.push_back(std::move(work));
  }
  queue.posted.notify_all();
}

std::size_t MainThread::Drain() {
  auto& queue = TheQueue();
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(queue.mutex);
    batch.swap(queue.items);
  }
  for (auto& work : batch) detail::World::Guarded(work);
  return batch.size();
}

bool MainThread::WaitForWork(std::chrono::milliseconds limit) {
  auto& queue = TheQueue();
  std::unique_lock lock(queue.mutex);
  return queue.posted.wait_for(lock, limit, [&] { return !queue.items.empty(); });
}

void MainThread::Wake() {
  auto& queue = TheQueue();
  if (queue.woken.exchange(true)) return;  // already woken: that wake's notify covers this one
  if (queue.sleepers.load() == 0) return;  // a thread about to sleep sees `woken` first
  { std::lock_guard lock(queue.mutex); }   // a sleeper between its test and its wait is now waiting
  queue.posted.notify_all();
}

bool MainThread::WaitForWake(std::optional<std::chrono::nanoseconds> limit) {
  auto& queue = TheQueue();
  std::unique_lock lock(queue.mutex);
  queue.sleepers.fetch_add(1);
  auto ready = [&] { return !queue.items.empty() || queue.woken.load(); };
  bool woken = true;
  if (limit) {
    woken = queue.posted.wait_for(lock, *limit, ready);
  } else {
    queue.posted.wait(lock, ready);
  }
  queue.sleepers.fetch_sub(1);
  return woken;
}

void MainThread::ClearWake() { TheQueue().woken.store(false); }

bool MainThread::HasWork() {
  auto& queue = TheQueue();
  std::lock_guard lock(queue.mutex);
  return !queue.items.empty();
}

void MainThread::Clear() {
  auto& queue = TheQueue();
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(queue.mutex);
    dropped.swap(queue.items);
  }
}

}  // namespace Engine

namespace Engine::detail {
void TouchMainThreadQueue() { (void)TheQueue(); }
}  // namespace Engine::detail
