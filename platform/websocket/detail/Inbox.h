#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <utility>
#include <variant>

#include "korvel/websocket/EventArgs.h"

namespace Korvel::WebSocket::detail {

/// A client's own queue of events and its ready state: the only things the I/O thread touches
/// that the owner's thread also sees.
class Inbox {
 public:
  using Item = std::variant<OpenEventArgs, MessageEventArgs, ErrorEventArgs, CloseEventArgs>;

  Inbox() = default;
  /// `onPush` runs after each push, outside the lock (the owner's wake-up; see `ClientOptions`).
  explicit Inbox(std::function<void()> onPush) : onPush_(std::move(onPush)) {}

  void Push(Item item) {
    {
      std::lock_guard lock(mutex_);
      items_.push_back(std::move(item));
      pending_.store(true, std::memory_order_release);
    }
    // A waiter counts itself under the lock before it sleeps, so none is missed here.
    if (waiters_.load(std::memory_order_acquire) > 0) ready_.notify_all();
    if (onPush_) onPush_();
  }

  /// True when events are queued; lets the owner's per-frame update skip the lock when idle.
  [[nodiscard]] bool HasPending() const noexcept { return pending_.load(std::memory_order_acquire); }

  std::deque<Item> TakeAll() {
    std::lock_guard lock(mutex_);
    pending_.store(false, std::memory_order_relaxed);
    return std::exchange(items_, {});
  }

  bool Wait(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    waiters_.fetch_add(1, std::memory_order_acq_rel);
    const bool ready = ready_.wait_for(lock, timeout, [this] { return !items_.empty(); });
    waiters_.fetch_sub(1, std::memory_order_acq_rel);
    return ready;
  }

  [[nodiscard]] ReadyState State() const noexcept { return state_.load(std::memory_order_acquire); }
  void SetState(ReadyState state) noexcept { state_.store(state, std::memory_order_release); }
  bool ChangeState(ReadyState from, ReadyState to) noexcept {
    return state_.compare_exchange_strong(from, to, std::memory_order_acq_rel);
  }

 private:
  const std::function<void()> onPush_;
  mutable std::mutex mutex_;
  mutable std::condition_variable ready_;
  std::deque<Item> items_;
  std::atomic<ReadyState> state_{ReadyState::Closed};
  std::atomic<bool> pending_{false};
  mutable std::atomic<int> waiters_{0};
};

}  // namespace Korvel::WebSocket::detail
