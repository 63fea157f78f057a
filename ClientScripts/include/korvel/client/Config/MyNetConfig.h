#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "korvel/engine/Routine.h"

class KorvelWebSocket;

/// A second, simpler road to the game server for the game code, which derives from it: `StartNet`
/// with a complete WebSocket address configures the client SDK in developer mode, installs a new
/// `KorvelWebSocket` as the net channel and connects; every open starts a heartbeat routine that
/// sends the empty envelope every 8 seconds for ever. No time-out, no reconnect, no kick handling.
///
/// Heartbeat routines run on the engine's routine driver (they are not tied to a scene object)
/// and send through whatever `KorvelSetting::NetChannel` holds at that moment.
///
/// Thread: engine main thread only.
class MyNetConfig {
 public:
  virtual ~MyNetConfig() = default;

  /// Developer mode on, Chinese labels, the runtime's inbound hooks and silent log sink, a new
  /// channel for `url`, then `KorvelSetting::StartNet()`.
  void StartNet(const std::string& url);
  /// Does nothing.
  static void Poll();
  /// Asks the current client of the static channel to close (it closes only when open); nothing
  /// without a channel or client.
  void CloseConnect();

  /// Not written by this road (heartbeat replies go to `ClientManager::CurrentTimeMillis`).
  static inline std::atomic<std::int64_t> CurrentTimeMillis{0};

 protected:
  MyNetConfig() = default;

  /// Starts one heartbeat routine.
  void IdleTimer();

  /// The channel of this road, shared by all instances; replaced by every `StartNet`. A replaced
  /// channel keeps its connection (the road holds it until its client's close event).
  static inline std::shared_ptr<KorvelWebSocket> _socket;

 private:
  void SocketInit(const std::string& url);
};
