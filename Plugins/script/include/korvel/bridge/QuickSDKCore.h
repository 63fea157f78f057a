#pragma once

#include <memory>
#include <string>

#include "korvel/bridge/ChannelEvents.h"
#include "korvel/channel/Records.h"
#include "korvel/common/Event.h"

/// A bridge to the channel SDK that needs no component in the scene.
///
/// `Init()` creates a scene object "QuickSDKListener", kept across scene loads, with a private
/// listener on it, registers that listener with the channel SDK and requests initialisation.
/// The listener raises the event of the same name for each of the channel's sixteen callbacks
/// (the two initialisation callbacks write a date-time line first) and does nothing more: no
/// exit after the exit report, no initialisation after the privacy prompt. These events are
/// separate from those of `QuickSdkEventHandle`.
///
/// `Init` runs on the engine's main thread; the events may be subscribed from any thread.
class QuickSDKCore : public ChannelEvents<QuickSDKCore> {
 public:
  QuickSDKCore() = delete;

  /// Replaces any active object named "QuickSDKListener" by a new one carrying the private
  /// listener, registers that listener and requests initialisation. Main thread only.
  static void Init();

 private:
  class MySDKListener;
};
