#pragma once

#include "korvel/sdk/IListenMessageCallback.h"

namespace Korvel::Sdk {

/// The default hooks: run the callbacks of requests and broadcast listeners, and write the error
/// line "[errorCode: {0}] - [errorMessage: {1}] - [{2}] - [{3}]" and the unmatched-message line
/// "{0} {1} {2}" through `KorvelSetting::GameGameConsole`. Derive and override single hooks.
///
/// Thread safety: as `IListenMessageCallback`.
class SimpleListenMessageCallback : public IListenMessageCallback {
 public:
  SimpleListenMessageCallback() = default;

  /// Runs the request's error callback when there is one, else writes the error line.
  void OnErrorCallback(const ExternalMessagePtr& message,
                       const std::shared_ptr<RequestCommand>& requestCommand) override;
  /// Does nothing.
  void OnIdleCallback(const ExternalMessagePtr& message) override;
  /// Hands the result to the request's success callback.
  void OnRequestCallback(const ExternalMessagePtr& message,
                         const std::shared_ptr<RequestCommand>& requestCommand) override;
  /// Runs the listener's callback with a result that refers to the listener.
  void OnListenCallback(const ExternalMessagePtr& message,
                        const std::shared_ptr<ListenCommand>& listenCommand) override;
  /// Writes the unmatched-message line.
  void OnOtherCallback(const ExternalMessagePtr& message) override;
};

}  // namespace Korvel::Sdk
