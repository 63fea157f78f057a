#pragma once

#include <memory>

#include "korvel/sdk/ExternalMessage.h"

namespace Korvel::Sdk {

class RequestCommand;
class ListenCommand;

/// The five inbound hooks through which the dispatch hands each received envelope on.
///
/// Thread safety: called on the thread that dispatches inbound messages (the main thread).
class IListenMessageCallback {
 public:
  virtual ~IListenMessageCallback() = default;

  /// An error reply to a callback-style request; a heartbeat reply with an error status (then
  /// `requestCommand` is none).
  virtual void OnErrorCallback(const ExternalMessagePtr& message,
                               const std::shared_ptr<RequestCommand>& requestCommand) = 0;
  /// A heartbeat reply with status 0.
  virtual void OnIdleCallback(const ExternalMessagePtr& message) = 0;
  /// A success reply to a callback-style request.
  virtual void OnRequestCallback(const ExternalMessagePtr& message,
                                 const std::shared_ptr<RequestCommand>& requestCommand) = 0;
  /// A business message that answers no pending request and has a broadcast listener.
  virtual void OnListenCallback(const ExternalMessagePtr& message,
                                const std::shared_ptr<ListenCommand>& listenCommand) = 0;
  /// A business message that answers no pending request and has no broadcast listener.
  virtual void OnOtherCallback(const ExternalMessagePtr& message) = 0;
};

}  // namespace Korvel::Sdk
