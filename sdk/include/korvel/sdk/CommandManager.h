#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "korvel/sdk/Concurrent.h"
#include "korvel/sdk/ExternalMessage.h"
#include "korvel/sdk/IListenMessageCallback.h"

namespace Korvel::Sdk {

class RequestCommand;
class ListenCommand;

/// The middle of the SDK (used inside it): sends requests, keeps the pending-request table
/// (message id to request) and the listener table (merged command number to listener), and
/// routes every received envelope. Both tables are concurrent maps; only `Reset()` clears them.
///
/// Thread safety: sending on the caller's thread, dispatch on the thread that calls the net
/// channel's `AcceptMessage`; the expiry timer thread only removes pending entries.
class CommandManager {
 public:
  using ListenTable = ConcurrentMap<std::int32_t, std::shared_ptr<ListenCommand>>;

  CommandManager() = delete;

  /// Builds the envelope, writes it through `KorvelSetting::NetChannel`, registers the request
  /// under its message id (unless that id is pending already), arms its expiry when
  /// `RequestCommandTimeout` is not 0 and starts its stopwatch while statistics are on. Throws
  /// `NullReferenceError("NetChannel is null")` or the channel's error; nothing is registered then.
  static void WriteAndFlush(const std::shared_ptr<RequestCommand>& requestCommand);
  /// Routes one received envelope (first delivering due time-out results of awaited requests).
  static void AcceptMessage(const ExternalMessagePtr& message);

  /// The listener table.
  static ListenTable& ListenMap();

  /// Number of pending requests, and whether `msgId` is pending (for diagnostics and tests).
  static std::size_t PendingCount();
  static bool IsPending(std::int32_t msgId);
  /// The pending request under `msgId`, or none.
  static std::shared_ptr<RequestCommand> FindPending(std::int32_t msgId);

  /// Forgets every pending request, every broadcast listener and every armed expiry, and stops
  /// the expiry timer thread (the next request with a time-out starts it again). Awaited requests
  /// that were pending never complete. For tests, between cases: call it on the dispatching
  /// thread while no other thread sends.
  static void Reset();

 private:
  static void ProcessRequestCommand(const std::shared_ptr<RequestCommand>& requestCommand,
                                    const ExternalMessagePtr& message, IListenMessageCallback& listenMessageCallback);
};

/// Turns a request into its envelope: `cmd_code` 1, `msg_id`, `cmd_merge` (also 0), and `data`:
/// the payload message encoded now, else the request's bytes, else absent.
class ExternalMessageKit {
 public:
  ExternalMessageKit() = delete;
  static ExternalMessage Of(const RequestCommand& requestCommand);
};

}  // namespace Korvel::Sdk
