#pragma once

#include <atomic>
#include <string>
#include <thread>

#include "korvel/common/Mutex.h"

namespace Shell {

/// Wakes the engine's frame loop for what the shell handles between frames, so that the loop
/// may sleep until then: keys typed on `keys`, and SIGINT or SIGTERM. Its thread blocks in poll()
/// and reads the keys as they come; the shell takes them after a frame (`TakeKeys`).
///
/// One at a time. The stop-signal handlers stay installed when it goes (a later signal is still
/// recorded, but wakes nobody).
///
/// Thread: made, used and destroyed on the main thread.
class InputWatch {
 public:
  /// `keys`: a file descriptor to read keys from, -1 for none.
  explicit InputWatch(int keys);
  ~InputWatch();
  InputWatch(const InputWatch&) = delete;
  InputWatch& operator=(const InputWatch&) = delete;

  /// The keys typed since the last call.
  std::string TakeKeys();
  /// Whether the keys' input has ended (nothing more will be typed).
  [[nodiscard]] bool KeysEnded() const { return keysEnded_.load(); }
  /// The number of the signal that asked the shell to stop, 0 for none.
  [[nodiscard]] static int StopSignal();
  /// Forgets a stop signal (a new run).
  static void ClearStopSignal();

 private:
  void Watch();

  int keys_;
  int control_[2] = {-1, -1};  // the destructor's word to the thread
  Korvel::Mutex mutex_;
  std::string typed_ KORVEL_GUARDED_BY(mutex_);
  std::atomic<bool> keysEnded_{false};
  std::thread thread_;
};

}  // namespace Shell
