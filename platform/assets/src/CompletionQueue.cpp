#include "korvel/assets/CompletionQueue.h"

namespace Korvel::Assets {

void CompletionQueue::Post(std::function<void()> completion) {
  std::shared_ptr<const std::function<void()>> wake;
  bool wasEmpty = false;
  {
    MutexLock lock(mutex_);
    wasEmpty = queue_.empty();
    queue_.push_back(std::move(completion));
    wake = wake_;
  }
  // A waiter wakes to a queue that is not empty and takes everything in it, so only the first
  // completion of a batch needs to wake it.
  if (wasEmpty) posted_.notify_all();
  if (wake) (*wake)();
}

void CompletionQueue::SetWakeHandler(std::function<void()> wake) {
  std::shared_ptr<const std::function<void()>> installed;
  bool waiting;
  {
    MutexLock lock(mutex_);
    if (wake) installed = std::make_shared<const std::function<void()>>(std::move(wake));
    wake_ = installed;
    waiting = !queue_.empty();
  }
  if (installed && waiting) (*installed)();
}

std::size_t CompletionQueue::Poll() {
  std::size_t pending;
  {
    MutexLock lock(mutex_);
    pending = queue_.size();
  }
  std::size_t ran = 0;
  while (ran < pending) {
    std::function<void()> next;
    {
      MutexLock lock(mutex_);
      next = std::move(queue_.front());
      queue_.pop_front();
    }
    ++ran;
    next();
  }
  return ran;
}

bool CompletionQueue::WaitFor(std::chrono::milliseconds timeout) {
  MutexLock lock(mutex_);
  return lock.WaitFor(posted_, timeout, [&]() KORVEL_REQUIRES(mutex_) { return !queue_.empty(); });
}

bool CompletionQueue::Empty() const {
  MutexLock lock(mutex_);
  return queue_.empty();
}

}  // namespace Korvel::Assets
