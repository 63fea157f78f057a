#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <limits>
#include <mutex>
#include <utility>
#include <variant>
#include <vector>

#include "korvel/websocket/EventArgs.h"

namespace Korvel::WebSocket::detail {

/// A client's own queue of events and its ready state: the only things the I/O thread touches
/// that the owner's thread also sees.
///
/// The received messages it holds are bounded: once they reach the limit, the I/O side stops
/// reading (the peer then waits on TCP's own flow control) until the owner has taken them.
class Inbox {
 public:
  using Item = std::variant<OpenEventArgs, MessageEventArgs, ErrorEventArgs, CloseEventArgs>;

  /// What a message counts against the limit besides its payload, so that a flood of empty
  /// frames is bounded too.
  static constexpr std::size_t kMessageOverhead = 64;

  Inbox() = default;
  /// `limit` bounds the received messages queued (see `PushMessage`); `onPush` runs after each
  /// push, outside the lock (the owner's wake-up; see `ClientOptions`).
  Inbox(std::size_t limit, std::function<void()> onPush) : limit_(limit), onPush_(std::move(onPush)) {}

  void Push(Item item) {
    {
      std::lock_guard lock(mutex_);
      PushLocked(std::move(item));
    }
    Notify();
  }

  /// What restarts a reader that a full inbox stopped (see `PushMessage`); called on the owner's
  /// thread. The reader sets it before it queues its first message.
  void SetReaderResume(std::function<void()> resume) {
    std::lock_guard lock(mutex_);
    resume_ = std::move(resume);
  }

  /// Queues a received message. True when the reader may go on; false when the inbox is full:
  /// the reader stops, and its resume is called once the owner has taken what is queued.
  bool PushMessage(MessageEventArgs message) {
    bool room = true;
    {
      std::lock_guard lock(mutex_);
      PushLocked(std::move(message));
      if (queuedBytes_ >= limit_) {
        readerStopped_ = true;
        room = false;
      }
    }
    Notify();
    return room;
  }

  /// Stops calling `onPush`; once this returns, no call is under way either. The owner calls it
  /// as it lets go, since the I/O side may still queue the end of a connection it shuts down.
  void DetachOwner() {
    std::lock_guard lock(onPushMutex_);
    onPush_ = nullptr;
  }

  /// Bytes of received messages queued, as counted against the limit. Any thread.
  [[nodiscard]] std::size_t QueuedBytes() const {
    std::lock_guard lock(mutex_);
    return queuedBytes_;
  }

  /// True when events are queued; lets the owner's per-frame update skip the lock when idle.
  [[nodiscard]] bool HasPending() const noexcept { return pending_.load(std::memory_order_acquire); }

  /// Moves every queued event to the owner's side and returns them; the owner's thread only. They
  /// stay there until the next call or until the owner clears them: the two buffers trade
  /// places, so neither allocates once grown.
  std::vector<Item>& TakeAll() {
    taken_.clear();
    bool resume = false;
    {
      std::lock_guard lock(mutex_);
      pending_.store(false, std::memory_order_relaxed);
      queuedBytes_ = 0;
      taken_.swap(items_);
      resume = std::exchange(readerStopped_, false);
    }
    if (resume && resume_) resume_();
    return taken_;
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
  void PushLocked(Item item) {
    if (const auto* message = std::get_if<MessageEventArgs>(&item))
      queuedBytes_ += message->data.size() + kMessageOverhead;
    items_.push_back(std::move(item));
    pending_.store(true, std::memory_order_release);
  }

  void Notify() {
    // A waiter counts itself under the lock before it sleeps, so none is missed here.
    if (waiters_.load(std::memory_order_acquire) > 0) ready_.notify_all();
    std::lock_guard lock(onPushMutex_);
    if (onPush_) onPush_();
  }

  const std::size_t limit_ = std::numeric_limits<std::size_t>::max();
  std::mutex onPushMutex_;
  std::function<void()> onPush_;
  std::size_t queuedBytes_ = 0;
  std::function<void()> resume_;
  bool readerStopped_ = false;
  mutable std::mutex mutex_;
  mutable std::condition_variable ready_;
  std::vector<Item> items_;
  std::vector<Item> taken_;  // the owner's side
  std::atomic<ReadyState> state_{ReadyState::Closed};
  std::atomic<bool> pending_{false};
  mutable std::atomic<int> waiters_{0};
};

}  // namespace Korvel::WebSocket::detail
