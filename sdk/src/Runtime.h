#pragma once

// The SDK's process-wide run-time state: the two tables and the expiry timer, in one object so
// that the timer thread stops before the tables it works on are destroyed.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "korvel/common/Clock.h"
#include "korvel/common/Mutex.h"
#include "korvel/sdk/CommandManager.h"
#include "korvel/sdk/Concurrent.h"

namespace Korvel::Sdk {

class RequestCommand;

namespace detail {

using PendingTable = ConcurrentMap<std::int32_t, std::shared_ptr<RequestCommand>>;

struct ExpiryEntry {
  std::int64_t deadline;  // steady-clock ticks
  std::int32_t msgId;
};

class ExpiryTimer {
 public:
  ExpiryTimer() = default;
  ExpiryTimer(const ExpiryTimer&) = delete;
  ExpiryTimer& operator=(const ExpiryTimer&) = delete;
  ~ExpiryTimer() { Stop(); }

  void Arm(std::int32_t msgId, std::int32_t timeoutMillis);
  std::size_t RunDue();
  std::size_t DispatchTimeouts();
  void SetManual(bool manual) noexcept { manual_.store(manual, std::memory_order_release); }
  void SetOnExpired(std::function<void()> onExpired);
  std::size_t ArmedCount() const noexcept { return armed_.load(std::memory_order_acquire); }
  void Stop();
  // Stops the thread and forgets every armed and expired entry; the next `Arm` starts anew.
  void Reset();

 private:
  void EnsureThread();
  void Loop();

  ConcurrentQueue<ExpiryEntry> incoming_;
  ConcurrentQueue<std::shared_ptr<RequestCommand>> expired_;
  std::atomic<std::size_t> expiredCount_{0};
  std::atomic<std::size_t> armed_{0};

  // Touched only by whoever runs the expiry: the timer thread, or a test in manual mode.
  Korvel::Mutex heapMutex_;
  std::vector<ExpiryEntry> heap_ KORVEL_GUARDED_BY(heapMutex_);

  std::atomic<bool> manual_{false};
  std::atomic<bool> started_{false};
  Korvel::Mutex wakeMutex_;
  std::condition_variable wake_;
  bool stopping_ KORVEL_GUARDED_BY(wakeMutex_) = false;
  bool kicked_ KORVEL_GUARDED_BY(wakeMutex_) = false;  // an entry was armed that is due before the timer meant to wake
  // The deadline the timer sleeps until (kAwake while it scans, INT64_MAX with nothing armed).
  static constexpr std::int64_t kAwake = INT64_MIN;
  std::atomic<std::int64_t> sleepUntil_{kAwake};

  Korvel::Mutex onExpiredMutex_;
  std::function<void()> onExpired_ KORVEL_GUARDED_BY(onExpiredMutex_);
  std::thread thread_;
};

struct Runtime {
  PendingTable callbackMap;
  CommandManager::ListenTable listenMap;
  ExpiryTimer expiry;  // declared last: stops first
};

Runtime& TheRuntime();

}  // namespace detail
}  // namespace Korvel::Sdk
