#include "korvel/sdk/RequestExpiry.h"

#include <algorithm>
#include <chrono>

#include "Runtime.h"
#include "korvel/sdk/KorvelSetting.h"
#include "korvel/sdk/RequestCommand.h"
#include "korvel/sdk/ResponseResult.h"

namespace Korvel::Sdk {

namespace detail {

namespace {

// On the system clock the timer sleeps until the earliest deadline, but wakes at most this often
// while entries are armed, taking every entry due by then at once (a request expires up to this
// much late, never early). With a replaced clock, whose time it cannot sleep until, it looks this
// often.
constexpr std::chrono::milliseconds kTick{5};

std::int64_t NowTicks() { return KorvelSetting::GetClock().SteadyNow().time_since_epoch().count(); }

bool LaterDeadline(const ExpiryEntry& a, const ExpiryEntry& b) { return a.deadline > b.deadline; }

}  // namespace

void ExpiryTimer::Arm(std::int32_t msgId, std::int32_t timeoutMillis) {
  const auto timeout =
      std::chrono::duration_cast<Korvel::Clock::Steady::duration>(std::chrono::milliseconds(timeoutMillis));
  const std::int64_t deadline = NowTicks() + timeout.count();
  incoming_.push(ExpiryEntry{deadline, msgId});
  armed_.fetch_add(1, std::memory_order_relaxed);
  if (manual_.load(std::memory_order_acquire)) return;
  EnsureThread();
  // Either the timer, about to sleep, sees this entry in `incoming_`, or this sees when it
  // sleeps until and wakes it for an earlier deadline (the first entry after an idle spell).
  std::atomic_thread_fence(std::memory_order_seq_cst);
  if (deadline < sleepUntil_.load(std::memory_order_seq_cst)) {
    {
      Korvel::MutexLock lock(wakeMutex_);
      kicked_ = true;
    }
    wake_.notify_all();
  }
}

void ExpiryTimer::SetOnExpired(std::function<void()> onExpired) {
  Korvel::MutexLock lock(onExpiredMutex_);
  onExpired_ = std::move(onExpired);
}

void ExpiryTimer::EnsureThread() {
  if (started_.load(std::memory_order_acquire) || started_.exchange(true, std::memory_order_acq_rel)) return;
  thread_ = std::thread([this] { Loop(); });
}

std::size_t ExpiryTimer::RunDue() {
  Korvel::MutexLock guard(heapMutex_);
  ExpiryEntry entry;
  while (incoming_.try_pop(entry)) {
    heap_.push_back(entry);
    std::push_heap(heap_.begin(), heap_.end(), LaterDeadline);
  }
  const std::int64_t now = NowTicks();
  Runtime& runtime = TheRuntime();
  std::size_t removed = 0;
  while (!heap_.empty() && heap_.front().deadline <= now) {
    std::pop_heap(heap_.begin(), heap_.end(), LaterDeadline);
    const ExpiryEntry due = heap_.back();
    heap_.pop_back();
    armed_.fetch_sub(1, std::memory_order_relaxed);
    std::shared_ptr<RequestCommand> request;
    {
      PendingTable::accessor pending;
      if (runtime.callbackMap.find(pending, due.msgId)) {
        request = std::move(pending->second);
        runtime.callbackMap.erase(pending);
      }
    }
    if (!request) continue;  // answered first
    ++removed;
    // Expired requests go to the dispatching thread: awaited ones complete there with the
    // time-out result, and every request's callbacks are released there, never here.
    expired_.push(std::move(request));
    expiredCount_.fetch_add(1, std::memory_order_release);
  }
  if (heap_.capacity() > 1024 && heap_.size() < heap_.capacity() / 4) heap_.shrink_to_fit();
  if (removed != 0) {
    Korvel::MutexLock lock(onExpiredMutex_);
    if (onExpired_) onExpired_();
  }
  return removed;
}

std::size_t ExpiryTimer::DispatchTimeouts() {
  if (expiredCount_.load(std::memory_order_acquire) == 0) return 0;
  std::size_t completed = 0;
  std::shared_ptr<RequestCommand> request;
  while (expired_.try_pop(request)) {
    expiredCount_.fetch_sub(1, std::memory_order_acq_rel);
    if (request->RequestExecuteType == RequestExecuteType::ExecuteAwait && request->Resolve()) {
      request->CompleteLocally(RequestCommand::TimeoutStatus, RequestCommand::TimeoutMessage);
      ++completed;
    }
    request.reset();
  }
  return completed;
}

void ExpiryTimer::Loop() {
  for (;;) {
    RunDue();
    std::int64_t next = INT64_MAX;
    {
      Korvel::MutexLock guard(heapMutex_);
      if (!heap_.empty()) next = heap_.front().deadline;
    }
    sleepUntil_.store(next, std::memory_order_seq_cst);
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (!incoming_.empty()) {
      sleepUntil_.store(kAwake, std::memory_order_seq_cst);
      continue;  // armed while this scanned: take it into the heap first
    }
    Korvel::MutexLock lock(wakeMutex_);
    auto woken = [this]() KORVEL_REQUIRES(wakeMutex_) { return stopping_ || kicked_; };
    if (&KorvelSetting::GetClock() != &Korvel::Clock::System()) {
      lock.WaitFor(wake_, kTick, woken);
    } else if (next == INT64_MAX) {
      lock.Wait(wake_, woken);
    } else {
      const auto left =
          std::max<Korvel::Clock::Steady::duration>(Korvel::Clock::Steady::duration(next - NowTicks()), kTick);
      lock.WaitFor(wake_, left, woken);
    }
    kicked_ = false;
    sleepUntil_.store(kAwake, std::memory_order_seq_cst);
    if (stopping_) return;
  }
}

void ExpiryTimer::Stop() {
  {
    Korvel::MutexLock lock(wakeMutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void ExpiryTimer::Reset() {
  Stop();
  {
    Korvel::MutexLock lock(wakeMutex_);
    stopping_ = false;
    kicked_ = false;
  }
  sleepUntil_.store(kAwake, std::memory_order_seq_cst);
  started_.store(false, std::memory_order_release);
  Korvel::MutexLock guard(heapMutex_);
  heap_.clear();
  incoming_.clear();
  expired_.clear();
  expiredCount_.store(0, std::memory_order_release);
  armed_.store(0, std::memory_order_release);
}

}  // namespace detail

void RequestExpiry::Arm(std::int32_t msgId, const RequestCommand*, std::int32_t timeoutMillis) {
  detail::TheRuntime().expiry.Arm(msgId, timeoutMillis);
}

std::size_t RequestExpiry::DispatchTimeouts() { return detail::TheRuntime().expiry.DispatchTimeouts(); }

void RequestExpiry::SetOnExpired(std::function<void()> onExpired) {
  detail::TheRuntime().expiry.SetOnExpired(std::move(onExpired));
}

void RequestExpiry::SetManual(bool manual) noexcept { detail::TheRuntime().expiry.SetManual(manual); }

std::size_t RequestExpiry::RunDue() { return detail::TheRuntime().expiry.RunDue(); }

std::size_t RequestExpiry::ArmedCount() { return detail::TheRuntime().expiry.ArmedCount(); }

}  // namespace Korvel::Sdk
