#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "korvel/client/SingleCase.h"
#include "korvel/common/Clock.h"
#include "korvel/common/Event.h"
#include "korvel/sdk/ExternalMessage.h"
#include "korvel/websocket/Client.h"

class KorvelWebSocket;

/// The server choice of `ClientManager`.
enum class IpType : std::int32_t {
  Official = 0,   ///< production server, secure scheme
  LocalTest = 1,  ///< server on the loopback address, plain scheme
  Morvane = 2,    ///< first developer machine on the local network, plain scheme
  Tavrine = 3,    ///< second developer machine on the local network, plain scheme
  Test = 4,       ///< test server, secure scheme
  Match = 5,      ///< match server, secure scheme
};

/// The scene component through which the game code reaches the game server.
///
/// It owns one `KorvelWebSocket` (created on start or on the first `Connect`, kept for its life)
/// that it installs as the client SDK's net channel, connects with a login token, sends a
/// heartbeat every second while open, times the connection out once the server has sent nothing
/// for more than `heartCheckTime` whole seconds (any frame counts, measured on the device's
/// monotonic clock from the last one, or from the open; the device's wall clock and the server's
/// time play no part), reconnects once per open within `retryCount`, reports a
/// lost connection (`socketColsed` 1002) and the server's kick (`socketColsed` 1004, status -1007
/// in any envelope), and refuses every further `Connect` after `CloseConnect`, a kick or an
/// application quit with the connection open. `GetHttpUrl()` gives the HTTP base address of the
/// same server.
///
/// Attempts are spaced, its own reconnects and the game's `Connect` calls alike, so that a
/// failing server is never hammered: at most one a second, and while each connection that opens
/// ends within a few seconds, a spacing that doubles with each up to 30 s, with jitter; a
/// connection that lasts sets it back. An accepted `Connect` that comes too early waits for its
/// turn (it reads as connecting meanwhile) and then dials; `CloseConnect` or a kick meanwhile
/// ends it, its callback answered with false.
///
/// The server hosts of the server table (`SwitchIp`) are deployment settings
/// (`Korvel::SettingKeys::ServerHosts`, an object keyed by the `IpType` member names); a host that
/// is not configured leaves `ip` as it is. Login tokens never reach a log line.
///
/// Reached as `SingleCase<ClientManager>::I()`. Type name in scene files: "ClientManager"; stored
/// fields: the public settings below and "isOpenStateLog".
///
/// Thread: engine main thread only (the channel raises its events from its per-frame update).
class ClientManager : public SingleCase<ClientManager> {
 public:
  ClientManager();
  ~ClientManager() override;

  // ---- settings stored in the scene --------------------------------------------------------
  /// Scheme of the WebSocket address, "ws" or "wss".
  std::string scheme = "ws";
  /// Host of the game server (WebSocket and HTTP address).
  std::string ip = "127.0.0.1";
  /// WebSocket port; not used when `scheme` is "wss".
  std::int32_t port = 10100;
  /// HTTP port for the plain-HTTP server choices.
  std::int32_t httpPort = 8080;
  /// Reconnect budget after a time-out, refilled at every open.
  std::int32_t retryCount = 1;
  /// Server choice: decides the HTTP base address and, when edited, fills the address fields.
  IpType ipType = IpType::Official;
  /// Time-out in whole seconds of the server's silence.
  std::int64_t heartCheckTime = 20;

  /// Server time (Unix milliseconds) of the last heartbeat reply; 0 when none is known. Set to 0
  /// by every accepted `Connect`; shared by the whole process. For whoever reads it: the time-out
  /// does not depend on it.
  static inline std::atomic<std::int64_t> CurrentTimeMillis{0};

  /// Raised when an automatic reconnect after a time-out has opened (no connect callback stored).
  Korvel::Event<> reconnection;
  /// Raised when the connection is given up: 1002 lost, 1004 ended by the server.
  Korvel::Event<std::int32_t> socketColsed;

  /// Starts a connection with a login token. `onComplet` is called once: true on open, false when
  /// the attempt fails (close code 1006). Refused, with one log line and nothing changed, for an
  /// empty token, while connecting, while open, and after a client close or a kick.
  void Connect(const std::string& token, std::function<void(bool)> onComplet = {});
  /// `Connect` with the token of the last accepted connect and no callback.
  void Connect();

  /// Sets `KorvelSetting::Url` to `url` and runs `KorvelSetting::StartNet()` (which prepares the
  /// installed net channel). Throws `Korvel::NullReferenceError` when no channel is installed.
  static void StartNet(const std::string& url);

  /// Closes as the client; every later `Connect` is refused.
  void CloseConnect();
  /// Marks the connection as ended by the server and closes the client when it is open.
  void ClosetSocketServer();

  /// The HTTP base address: "https://" + ip for `Official`, `Test` and `Match`, otherwise
  /// "http://{ip}:{httpPort}".
  [[nodiscard]] std::string GetHttpUrl() const;

  /// Fills `scheme`, `ip`, `port` and `httpPort` from the server table for `ipType` (the
  /// edit-time validation callback runs it).
  void SwitchIp();

  /// True from the open event to the next close event, or to the accepted `Connect` that replaces
  /// the client before its close event has been raised.
  [[nodiscard]] bool ConnectState() const noexcept { return connectState_; }
  /// The channel's current WebSocket client, or null when there is no channel or no client yet.
  [[nodiscard]] std::shared_ptr<Korvel::WebSocket::Client> Socket() const;
  /// The net channel, or null before it is created.
  [[nodiscard]] const std::shared_ptr<KorvelWebSocket>& Channel() const noexcept { return _socket; }

  /// The heartbeat routine, run by the repeating call "IdleTimer" once a second while open.
  void IdleTimer();

  /// The WebSocket address for `token` from the current settings (token percent-encoded).
  [[nodiscard]] std::string WebSocketUrl(const std::string& token) const;

  /// Whether the diagnostic log lines are on (stored in the scene as "isOpenStateLog").
  [[nodiscard]] bool IsOpenStateLog() const noexcept { return isOpenStateLog; }
  void SetOpenStateLog(bool on) noexcept { isOpenStateLog = on; }

 protected:
  void Start() override;
  void OnValidate() override;
  void OnApplicationQuit() override;
  void OnDestroy() override;
  void Deserialize(Engine::SerializedFields& fields) override;

 private:
  void EnsureSocketInitialized();
  void DetachFromChannel();

  // Dials `url` now, or once the spacing of attempts allows.
  void DialInTurn(std::string url);
  void Dial(const std::string& url);
  // The attempt waiting for its turn, if any, ends without dialling.
  void AbandonWaitingDial();
  static Engine::Routine DialWhenDue(std::weak_ptr<ClientManager> manager, std::uint64_t attempt);

  [[nodiscard]] std::int64_t SecondsOfSilence() const;

  void OnOpen();
  void OnError(const Korvel::WebSocket::ErrorEventArgs& error);
  void OnClose(std::uint16_t code);
  void OnMessage(const Korvel::Sdk::ExternalMessagePtr& message);

  std::shared_ptr<KorvelWebSocket> _socket;
  std::int32_t maxRetryCount = 0;
  bool isConnecting = false;
  bool isNetTimeout = false;
  bool isActiveClose = false;
  bool isServerClose = false;
  bool isOpenStateLog = false;
  bool connectState_ = false;
  std::function<void(bool)> connectOnComplet;
  std::string connectToken;
  // When the connection opened, on the engine's monotonic clock: the server's silence counts
  // from here until its first frame.
  Korvel::Clock::Steady::time_point openedAt_{};

  // The handlers subscribed to the channel; they hold the component weakly, so a client still
  // running after the component is gone calls nothing.
  struct ChannelHandlers;
  std::unique_ptr<ChannelHandlers> handlers_;
  // The spacing of attempts, and the attempt that waits for its turn.
  struct Pacing;
  std::unique_ptr<Pacing> pacing_;
};

/// Percent-encodes `text` for a URL query value: every byte outside A-Z, a-z, 0-9 and "-_.~" as
/// "%XX" (upper-case hex) of its UTF-8 bytes.
[[nodiscard]] std::string PercentEncode(const std::string& text);
