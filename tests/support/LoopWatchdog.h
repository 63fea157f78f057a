#pragma once

// A safety net for tests that run the event-driven frame loop on real events: if the test has
// not ended it by the deadline, it asks the application to quit (which ends the loop), so a lost
// wake fails the test instead of hanging it. Ending the loop early is `HasQuit()` afterwards.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "korvel/engine/Application.h"
#include "korvel/engine/MainThread.h"

namespace Korvel::Testing {

class LoopWatchdog {
 public:
  explicit LoopWatchdog(std::chrono::seconds deadline) {
    thread_ = std::thread([this, deadline] {
      std::unique_lock lock(mutex_);
      if (!stopped_.wait_for(lock, deadline, [this] { return done_; })) {
        Engine::MainThread::Post([] { Engine::Application::Quit(); });
      }
    });
  }
  ~LoopWatchdog() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    stopped_.notify_all();
    thread_.join();
  }
  LoopWatchdog(const LoopWatchdog&) = delete;
  LoopWatchdog& operator=(const LoopWatchdog&) = delete;

 private:
  std::mutex mutex_;
  std::condition_variable stopped_;
  bool done_ = false;
  std::thread thread_;
};

}  // namespace Korvel::Testing
