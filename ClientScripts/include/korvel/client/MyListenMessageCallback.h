#pragma once

#include "korvel/sdk/SimpleListenMessageCallback.h"

/// The client SDK's inbound hooks of the connection runtime: the default hooks, with the
/// heartbeat-reply hook storing the server time in `ClientManager::CurrentTimeMillis`.
///
/// Thread: the dispatching thread (the engine's main thread).
class MyListenMessageCallback : public Korvel::Sdk::SimpleListenMessageCallback {
 public:
  /// Decodes `data` as a `LongValue` and stores its value (0 for no data) in
  /// `ClientManager::CurrentTimeMillis`, whichever channel delivered the reply. Data that does not
  /// decode raises the decoding error and leaves the stored time as it was.
  void OnIdleCallback(const Korvel::Sdk::ExternalMessagePtr& message) override;
};
