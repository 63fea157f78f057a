#pragma once

#include <atomic>
#include <memory>
#include <utility>
#include <vector>

#include "korvel/common/Delegate.h"

namespace Korvel {

/// A list of handlers raised together, in subscription order.
///
/// Subscribing the same handler twice makes it run twice; unsubscribing removes its most recent
/// subscription and does nothing for a handler that is not subscribed. The list is an immutable
/// vector replaced by a compare-and-swap loop, so subscribing and raising never take a lock of
/// ours, and a raise reads the list once: handlers added or removed while it runs take effect
/// from the next raise. An exception thrown by a handler leaves the raise and skips the handlers
/// after it.
///
/// Thread safety: every member may be called from any thread; handlers run on the raising thread.
template <class... Args>
class Event {
 public:
  using Handler = Delegate<void(Args...)>;

  Event() : handlers_(std::make_shared<const List>()) {}
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  void Subscribe(Handler handler) {
    Update([&](const List& current) {
      auto next = std::make_shared<List>(current);
      next->push_back(handler);
      return next;
    });
  }

  void Unsubscribe(const Handler& handler) {
    Update([&](const List& current) -> std::shared_ptr<List> {
      for (auto it = current.rbegin(); it != current.rend(); ++it) {
        if (*it == handler) {
          auto next = std::make_shared<List>(current);
          next->erase(next->begin() + (current.rend() - it - 1));
          return next;
        }
      }
      return nullptr;
    });
  }

  Event& operator+=(Handler handler) {
    Subscribe(std::move(handler));
    return *this;
  }

  Event& operator-=(const Handler& handler) {
    Unsubscribe(handler);
    return *this;
  }

  /// Calls every handler subscribed when the raise begins, in subscription order.
  template <class... CallArgs>
  void Raise(CallArgs&&... args) const {
    const std::shared_ptr<const List> snapshot = handlers_.load(std::memory_order_acquire);
    for (const Handler& handler : *snapshot) handler(args...);
  }

  template <class... CallArgs>
  void operator()(CallArgs&&... args) const {
    Raise(std::forward<CallArgs>(args)...);
  }

  /// The handlers subscribed now, in subscription order (an immutable list), e.g. to hand them
  /// on to another event.
  [[nodiscard]] std::shared_ptr<const std::vector<Handler>> Snapshot() const {
    return handlers_.load(std::memory_order_acquire);
  }
  [[nodiscard]] bool Empty() const { return handlers_.load(std::memory_order_acquire)->empty(); }
  [[nodiscard]] std::size_t Count() const { return handlers_.load(std::memory_order_acquire)->size(); }

  void Clear() { handlers_.store(std::make_shared<const List>(), std::memory_order_release); }

 private:
  using List = std::vector<Handler>;

  // `change` returns the new list, or null to leave the list as it is.
  template <class Change>
  void Update(Change change) {
    std::shared_ptr<const List> current = handlers_.load(std::memory_order_acquire);
    for (;;) {
      std::shared_ptr<const List> next = change(*current);
      if (!next) return;
      if (handlers_.compare_exchange_weak(current, next, std::memory_order_acq_rel, std::memory_order_acquire)) return;
    }
  }

  std::atomic<std::shared_ptr<const List>> handlers_;
};

}  // namespace Korvel
