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

// The timer looks for newly armed and due entries at least this often.
constexpr std::chrono::milliseconds kTick{5};

std::int64_t NowTicks() { return KorvelSetting::GetClock().SteadyNow().time_since_epoch().count(); }

bool LaterDeadline(const ExpiryEntry& a, const ExpiryEntry& b) { return a.deadline > b.deadline; }

}  // namespace

void ExpiryTimer::Arm(std::int32_t msgId, std::int32_t timeoutMillis) {
  const auto timeout =
      std::chrono::duration_cast<Korvel::Clock::Steady::duration>(std::chrono::milliseconds(timeoutMillis));
  incoming_.push(ExpiryEntry{NowTicks() + timeout.count(), msgId});
  armed_.fetch_add(1, std::memory_order_relaxed);
  if (!manual_.load(std::memory_order_acquire)) EnsureThread();
}

void ExpiryTimer::EnsureThread() {
  if (started_.load(std::memory_order_acquire) || started_.exchange(true, std::memory_order_acq_rel)) return;
  thread_ = std::thread([this] { Loop(); });
}

std::size_t ExpiryTimer::RunDue() {
  std::lock_guard<std::mutex> guard(heapMutex_);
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
  return removed;
}

std::size_t ExpiryTimer::DispatchTimeouts() {
  if (expiredCount_.load(std::memory_order_acquire) == 0) return 0;
  std::size_t completed = 0;
  std::shared_ptr<RequestCommand> request;
  while (expired_.try_pop(request)) {
    expiredCount_.fetch_sub(1, std::memory_order_acq_rel);
    if (request->RequestExecuteType == RequestExecuteType::ExecuteAwait && request->Resolve()) {
      auto envelope = std::make_shared<ExternalMessage>();
      envelope->SetCmdCode(1);
      envelope->SetCmdMerge(request->CmdMerge());
      envelope->SetMsgId(request->MsgId());
      envelope->SetResponseStatus(RequestCommand::TimeoutStatus);
      envelope->SetValidMsg(RequestCommand::TimeoutMessage);
      request->Resolve()->Set(ResponseResult::Of(std::move(envelope), request));
      ++completed;
    }
    request.reset();
  }
  return completed;
}

void ExpiryTimer::Loop() {
  for (;;) {
    RunDue();
    std::unique_lock<std::mutex> lock(wakeMutex_);
    if (wake_.wait_for(lock, kTick, [this] { return stopping_; })) return;
  }
}

void ExpiryTimer::Stop() {
  {
    std::lock_guard<std::mutex> lock(wakeMutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

}  // namespace detail

void RequestExpiry::Arm(std::int32_t msgId, const RequestCommand*, std::int32_t timeoutMillis) {
  detail::TheRuntime().expiry.Arm(msgId, timeoutMillis);
}

std::size_t RequestExpiry::DispatchTimeouts() { return detail::TheRuntime().expiry.DispatchTimeouts(); }

void RequestExpiry::SetManual(bool manual) noexcept { detail::TheRuntime().expiry.SetManual(manual); }

std::size_t RequestExpiry::RunDue() { return detail::TheRuntime().expiry.RunDue(); }

std::size_t RequestExpiry::ArmedCount() { return detail::TheRuntime().expiry.ArmedCount(); }

}  // namespace Korvel::Sdk
