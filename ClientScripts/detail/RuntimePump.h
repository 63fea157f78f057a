#pragma once

#include <memory>
#include <vector>

#include "korvel/engine/Component.h"

class KorvelWebSocket;

namespace Korvel::Runtime::detail {

/// The connection runtime's per-frame update: a hidden component, kept across scene loads, whose
/// update raises the queued events of every live `KorvelWebSocket` (each within its budget, the
/// rest in the next frames) and lets the client SDK
/// complete expired awaited requests. It also hosts the runtime's routines that belong to no
/// scene object (the heartbeat of `MyNetConfig`).
///
/// Thread: engine main thread only.
class RuntimePump final : public Engine::Component {
 public:
  /// The pump, made (again) when there is none or the engine has destroyed it.
  static RuntimePump& Ensure();

  /// Channels register once they have a client; the pump dispatches the live ones in
  /// registration order, holding each for the length of its dispatch.
  static void Register(const std::weak_ptr<KorvelWebSocket>& channel);

 protected:
  void Update() override;

 private:
  std::vector<std::weak_ptr<KorvelWebSocket>> snapshot_;  // empty between updates
};

}  // namespace Korvel::Runtime::detail
