#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "korvel/common/Clock.h"
#include "korvel/devserver/ConnectionLimits.h"

namespace Korvel::DevServer {

/// Merged command numbers (command << 16 + sub-command) of the game server's routes.
///
/// Business routes answer a request envelope (`cmd_code` 1) with the same `cmd_merge` and `msg_id`.
/// Fault routes flip the same switches as the `GameServer` members, for a peer in another process.
/// (cmd << 16) + subCmd, wrapping in 32 bits.
constexpr std::int32_t MergeRoute(std::int32_t cmd, std::int32_t subCmd) {
  return static_cast<std::int32_t>((static_cast<std::uint32_t>(cmd) << 16) + static_cast<std::uint32_t>(subCmd));
}

struct GameRoutes {
  /// Replies status 0 with the request's `data`, unchanged.
  static constexpr std::int32_t Echo = MergeRoute(1, 1);
  /// Replies with an error status (the request's `IntValue` when it holds one that is not 0, else
  /// `kDefaultErrorStatus`) and `valid_msg` `kErrorText`.
  static constexpr std::int32_t Error = MergeRoute(1, 2);
  /// Replies status 0, then pushes the request's `data` to every open connection on `BroadcastPush`.
  static constexpr std::int32_t Broadcast = MergeRoute(1, 3);
  /// The route of the broadcast envelopes (`cmd_code` 1, no `msg_id`).
  static constexpr std::int32_t BroadcastPush = MergeRoute(1, 4);
  /// Replies status -1007: the server ends the connection (the client is expected to close).
  static constexpr std::int32_t Kick = MergeRoute(1, 5);

  /// `BoolValue` true: stop answering heartbeats; false: answer again.
  static constexpr std::int32_t StopHeartbeats = MergeRoute(2, 1);
  /// Sends the caller a binary frame that is not an envelope, then answers status 0.
  static constexpr std::int32_t SendGarbage = MergeRoute(2, 2);
  /// Closes the caller's connection with the `IntValue` close code.
  static constexpr std::int32_t CloseWithCode = MergeRoute(2, 3);
  /// `BoolValue` true: refuse new connections; false: accept them again.
  static constexpr std::int32_t RefuseConnections = MergeRoute(2, 4);
  /// `LongValue`: milliseconds added to the server clock.
  static constexpr std::int32_t ShiftClock = MergeRoute(2, 5);

  static constexpr std::int32_t kDefaultErrorStatus = 1;
  static constexpr std::int32_t kKickStatus = -1007;
  static constexpr std::string_view kErrorText = "error route";
};

/// A certificate chain and its private key, both PEM text, for serving wss.
struct TlsIdentity {
  std::string certificateChainPem;
  std::string privateKeyPem;
};

struct GameServerOptions {
  /// 0 for an ephemeral port; see `GameServer::Port()`.
  std::uint16_t port = 0;
  /// Set to serve wss instead of ws.
  std::optional<TlsIdentity> tls;
  /// The clock of the heartbeat replies; the system clock when unset. Must outlive the server.
  const Clock* clock = nullptr;
  /// The TLS and WebSocket handshakes must be done within `headerTimeout` of the connection;
  /// an open WebSocket silent for `idleTimeout` (it is pinged half way) is closed.
  ConnectionLimits limits;
};

/// The loopback game server: WebSocket endpoint "/websocket?token=…" on 127.0.0.1 speaking
/// `ExternalMessage` envelopes, with the heartbeat reply, the routes of `GameRoutes` and switches
/// that inject faults.
///
/// It runs on a thread of its own from construction to destruction. Every member may be called
/// from any thread.
class GameServer {
 public:
  /// Starts listening; throws std::system_error when the port cannot be bound.
  explicit GameServer(GameServerOptions options = {});
  ~GameServer();
  GameServer(const GameServer&) = delete;
  GameServer& operator=(const GameServer&) = delete;

  [[nodiscard]] std::uint16_t Port() const noexcept;
  [[nodiscard]] bool Secure() const noexcept;
  /// "ws://127.0.0.1:PORT/websocket?token=TOKEN" (wss when serving TLS); the token as given.
  [[nodiscard]] std::string Url(std::string_view token) const;

  /// The time of the heartbeat replies: the clock plus the shift, in Unix milliseconds.
  [[nodiscard]] std::int64_t ServerTimeMillis() const;

  void SetAnswerHeartbeats(bool answer);
  void SetRefuseConnections(bool refuse);
  void SetClockShift(std::chrono::milliseconds shift);
  /// While on, upgrade requests are held unanswered, so clients stay connecting; turning it off
  /// answers the held ones.
  void SetHoldHandshakes(bool hold);

  /// Sends every open connection a frame that does not parse as an envelope.
  void SendGarbage();
  /// Sends every open connection one frame holding `bytes`.
  void SendRaw(std::vector<std::uint8_t> bytes, bool text = false);
  /// Pushes a broadcast envelope (`cmd_code` 1, `cmd_merge`, `data`) to every open connection.
  void Broadcast(std::int32_t cmdMerge, std::vector<std::uint8_t> data);
  /// Pushes an envelope with status -1007 to every open connection.
  void Kick();
  /// Closes every open connection with `code` (a code a peer may send, e.g. 1000, 1001, 4000).
  void CloseAll(std::uint16_t code, std::string reason = {});

  /// What the server has seen so far. A connection is counted (and reached by the members that
  /// send to every open connection) once the server has finished its side of the handshake,
  /// which may be just after the client has raised its open event: wait for it with `WaitUntil`.
  struct Stats {
    int accepted = 0;           ///< WebSocket connections opened
    int refused = 0;            ///< upgrade requests turned away
    int held = 0;               ///< upgrade requests waiting for `SetHoldHandshakes(false)`
    int open = 0;               ///< connections open now
    std::int64_t heartbeats = 0;  ///< heartbeats received
    std::int64_t requests = 0;    ///< business envelopes received
    std::int64_t undecodable = 0; ///< frames that were not envelopes
    std::vector<std::string> tokens;  ///< decoded token of each accepted connection, in order
    int peerCloses = 0;               ///< close frames received from clients
    std::uint16_t lastPeerCloseCode = 0;  ///< code of the last one
    std::string lastPeerCloseReason;      ///< reason text of the last one
  };
  [[nodiscard]] Stats Snapshot() const;
  /// Waits until `condition` holds for the stats or `timeout` passes; true when it holds.
  bool WaitUntil(const std::function<bool(const Stats&)>& condition, std::chrono::milliseconds timeout) const;

  class Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace Korvel::DevServer
