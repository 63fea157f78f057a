#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <limits>
#include <utility>
#include <variant>
#include <vector>

#include "korvel/common/Mutex.h"
#include "korvel/websocket/EventArgs.h"

namespace Korvel::WebSocket::detail {

/// A client's own queue of events and its ready state: the only things the I/O thread touches
/// that the owner's thread also sees.
///
/// The owner raises the events in turns (`BeginTurn`, `Next` … `EndTurn`), as many in each as it
/// likes: what a turn leaves waits, in order, for the next. The received messages it holds,
/// waiting or taken and not raised yet, are bounded: once they reach the limit, the I/O side stops
/// reading (the peer then waits on TCP's own flow control) until the owner has raised enough of
/// them.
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
      MutexLock lock(mutex_);
      PushLocked(std::move(item));
    }
    Notify();
  }

  /// What restarts a reader that a full inbox stopped (see `PushMessage`); called on the owner's
  /// thread. The reader sets it before it queues its first message.
  void SetReaderResume(std::function<void()> resume) {
    MutexLock lock(mutex_);
    resume_ = std::move(resume);
  }

  /// Queues a received message. True when the reader may go on; false when the inbox is full:
  /// the reader stops, and its resume is called once the owner has raised enough of what is
  /// queued to bring it below the limit.
  bool PushMessage(MessageEventArgs message) {
    bool room = true;
    {
      MutexLock lock(mutex_);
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
    MutexLock lock(onPushMutex_);
    onPush_ = nullptr;
  }

  /// Bytes of received messages not raised yet, as counted against the limit. Any thread.
  [[nodiscard]] std::size_t QueuedBytes() const {
    MutexLock lock(mutex_);
    return queuedBytes_;
  }

  /// True when events wait to be raised; lets the owner's per-frame update skip the lock when
  /// idle. The owner's thread only.
  [[nodiscard]] bool HasPending() const noexcept {
    return next_ < taken_.size() || pending_.load(std::memory_order_acquire);
  }

  /// Starts a turn of the owner: once it has raised every event it took, it takes every event
  /// queued now. The two buffers trade places, so neither allocates once grown. The owner's
  /// thread only.
  void BeginTurn() {
    if (next_ < taken_.size() || !pending_.load(std::memory_order_acquire)) return;
    taken_.clear();
    next_ = 0;
    MutexLock lock(mutex_);
    pending_.store(false, std::memory_order_relaxed);
    taken_.swap(items_);
  }

  /// The next event of the turn, oldest first, or null when the turn has raised all it took. It
  /// stays valid until the next call; the owner's thread only.
  Item* Next() {
    if (next_ == taken_.size()) return nullptr;
    Item& item = taken_[next_++];
    raisedBytes_ += CostOf(item);
    return &item;
  }

  /// Drops what the turn has not raised (the owner's last event has been raised).
  void DropRest() {
    while (Next() != nullptr) {
    }
  }

  /// Ends a turn: the messages it raised no longer count against the limit, and a reader that
  /// the limit stopped goes on once the inbox is below it. The owner's thread only.
  void EndTurn() {
    if (next_ == taken_.size()) {
      taken_.clear();  // what was raised goes now, not with the next turn
      next_ = 0;
    }
    bool resume = false;
    {
      MutexLock lock(mutex_);
      queuedBytes_ -= std::exchange(raisedBytes_, 0);
      resume = readerStopped_ && queuedBytes_ < limit_;
      if (resume) readerStopped_ = false;
    }
    if (resume && resume_) resume_();
  }

  /// Waits until an event waits to be raised or `timeout` passes; the owner's thread only.
  bool Wait(std::chrono::milliseconds timeout) const {
    if (next_ < taken_.size()) return true;
    MutexLock lock(mutex_);
    waiters_.fetch_add(1, std::memory_order_acq_rel);
    const bool ready = lock.WaitFor(ready_, timeout, [this]() KORVEL_REQUIRES(mutex_) { return !items_.empty(); });
    waiters_.fetch_sub(1, std::memory_order_acq_rel);
    return ready;
  }

  [[nodiscard]] ReadyState State() const noexcept { return state_.load(std::memory_order_acquire); }
  void SetState(ReadyState state) noexcept { state_.store(state, std::memory_order_release); }
  bool ChangeState(ReadyState from, ReadyState to) noexcept {
    return state_.compare_exchange_strong(from, to, std::memory_order_acq_rel);
  }

 private:
  static std::size_t CostOf(const Item& item) noexcept {
    const auto* message = std::get_if<MessageEventArgs>(&item);
    return message != nullptr ? message->data.size() + kMessageOverhead : 0;
  }

  void PushLocked(Item item) KORVEL_REQUIRES(mutex_) {
    queuedBytes_ += CostOf(item);
    items_.push_back(std::move(item));
    pending_.store(true, std::memory_order_release);
  }

  void Notify() {
    // A waiter counts itself under the lock before it sleeps, so none is missed here.
    if (waiters_.load(std::memory_order_acquire) > 0) ready_.notify_all();
    MutexLock lock(onPushMutex_);
    if (onPush_) onPush_();
  }

  const std::size_t limit_ = std::numeric_limits<std::size_t>::max();
  Mutex onPushMutex_;
  std::function<void()> onPush_ KORVEL_GUARDED_BY(onPushMutex_);
  std::size_t queuedBytes_ KORVEL_GUARDED_BY(mutex_) = 0;  // waiting and taken, not raised yet
  std::function<void()> resume_;  // set under the mutex, called on the owner's thread
  bool readerStopped_ KORVEL_GUARDED_BY(mutex_) = false;
  mutable Mutex mutex_;
  mutable std::condition_variable ready_;
  std::vector<Item> items_ KORVEL_GUARDED_BY(mutex_);
  // The owner's side: what its turns took, and how far they have raised it.
  std::vector<Item> taken_;
  std::size_t next_ = 0;
  std::size_t raisedBytes_ = 0;
  std::atomic<ReadyState> state_{ReadyState::Closed};
  std::atomic<bool> pending_{false};
  mutable std::atomic<int> waiters_{0};
};

}  // namespace Korvel::WebSocket::detail
