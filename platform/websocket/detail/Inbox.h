#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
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

  void Push(Item item) {
    {
      std::lock_guard lock(mutex_);
      items_.push_back(std::move(item));
    }
    ready_.notify_all();
  }

  std::deque<Item> TakeAll() {
    std::lock_guard lock(mutex_);
    return std::exchange(items_, {});
  }

  bool Wait(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return ready_.wait_for(lock, timeout, [this] { return !items_.empty(); });
  }

  [[nodiscard]] ReadyState State() const noexcept { return state_.load(std::memory_order_acquire); }
  void SetState(ReadyState state) noexcept { state_.store(state, std::memory_order_release); }
  bool ChangeState(ReadyState from, ReadyState to) noexcept {
    return state_.compare_exchange_strong(from, to, std::memory_order_acq_rel);
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable ready_;
  std::deque<Item> items_;
  std::atomic<ReadyState> state_{ReadyState::Closed};
};

}  // namespace Korvel::WebSocket::detail
