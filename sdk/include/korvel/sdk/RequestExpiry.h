#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace Korvel::Sdk {

class RequestCommand;

/// The expiry of pending requests: one shared timer thread for all of them.
///
/// Each sent request with a time-out is armed with its deadline (the send time plus the
/// time-out on `KorvelSetting::GetClock()`); once the deadline has passed the timer removes the
/// entry from the pending table (the atomic removal decides between expiry and reply). A
/// callback-style request expires silently. An awaited one is queued and completed, with a result
/// of status `RequestCommand::TimeoutStatus`, by the dispatching thread: at the start of each
/// `CommandManager::AcceptMessage` and whenever that thread calls `DispatchTimeouts()` (a frame
/// loop calls it every frame, and `SetOnExpired` wakes a sleeping one, so an awaiting caller
/// never hangs on a silent connection). The timer thread sleeps until the earliest deadline.
///
/// Tests switch to manual mode before the first request, advance a `ManualClock` and call
/// `RunDue()` to expire due entries deterministically on their own thread.
class RequestExpiry {
 public:
  RequestExpiry() = delete;

  /// Arms the expiry of a request just registered under `msgId` (used by the sender).
  static void Arm(std::int32_t msgId, const RequestCommand* request, std::int32_t timeoutMillis);

  /// Completes the awaited requests whose entries expired, on the calling (dispatching) thread;
  /// returns how many were completed.
  static std::size_t DispatchTimeouts();

  /// Sets what the timer calls, on its own thread, after it has queued expired requests for
  /// `DispatchTimeouts()`: a frame loop that sleeps between frames wakes there. Must be quick and
  /// must not throw. Empty: nothing is called.
  static void SetOnExpired(std::function<void()> onExpired);

  /// Manual mode: no timer thread; expiry runs only in `RunDue()`. Set before the first request.
  static void SetManual(bool manual) noexcept;
  /// Removes every entry whose deadline has passed, on the calling thread; returns how many
  /// entries left the pending table.
  static std::size_t RunDue();
  /// Entries armed and not yet due or dropped (armed entries whose reply came first included).
  static std::size_t ArmedCount();
};

}  // namespace Korvel::Sdk
