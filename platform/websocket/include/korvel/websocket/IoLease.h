#pragma once

#include <chrono>
#include <memory>
#include <optional>

namespace Korvel::WebSocket {

namespace detail {
class IoService;
}

/// Moves every client's network I/O from the background I/O thread onto the thread that holds
/// the lease, for as long as it holds it.
///
/// The owner's thread normally sleeps until the I/O thread queues an event, so each reply costs
/// two wake-ups before its handler runs (the I/O thread's, then the owner's) and the send that
/// answers it a third. An owner that would only sleep between dispatches (an event-driven frame
/// loop) can instead run the I/O itself meanwhile: then a reply wakes one thread, the one that
/// handles it, and the answer is written by that thread as it goes back to waiting.
///
/// While the lease is held the I/O runs only inside `RunFor`: what the peer sends meanwhile
/// waits in the socket, and timers (handshake, close) fire at the next `RunFor`. One lease at a
/// time; it is taken and given back on the owner's thread.
class IoLease {
 public:
  /// Waits until the I/O thread has finished the handler it is running, then parks it.
  IoLease();
  /// Wakes the I/O thread, which carries on with everything still pending.
  ~IoLease();
  IoLease(const IoLease&) = delete;
  IoLease& operator=(const IoLease&) = delete;

  /// Runs I/O handlers on this thread until one has run, `Interrupt` is called or `limit`
  /// passes (none: no limit); a zero `limit` runs every handler that is ready and waits for
  /// nothing. False when the I/O has stopped for good (at process exit).
  bool RunFor(std::optional<std::chrono::nanoseconds> limit);

  /// Makes a `RunFor` in progress, or the next one, return soon. Any thread.
  static void Interrupt();

 private:
  std::shared_ptr<detail::IoService> io_;
};

}  // namespace Korvel::WebSocket
