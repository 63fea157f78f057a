#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "korvel/common/Clock.h"
#include "korvel/common/Event.h"
#include "korvel/sdk/ExternalMessage.h"
#include "korvel/sdk/SimpleNetChannel.h"
#include "korvel/websocket/Client.h"

/// The client SDK's net channel over a WebSocket client: every encoded envelope leaves as one
/// binary frame, every received frame (binary or text) is parsed as one `ExternalMessage`, handed
/// to the client SDK's dispatch and then raised as `OnMessage`.
///
/// Each `Prepare()` makes a new client for `KorvelSetting::Url` as it stands at that moment (or
/// for the address the owner set with `SetUrl`) and connects it. There is one live client at a time: the client it
/// replaces is closed when open and dropped, and none of its later events reaches the channel's subscribers. The
/// subscribers of `OnOpen`, `OnClose` and `OnError` as they stand at `Prepare()` are handed to the new client; later
/// changes reach only clients made by later `Prepare()` calls.
///
/// Events are raised on the engine's main thread from a per-frame update that the channel keeps
/// running from its first `Prepare()` (a hidden scene object kept across scene loads); the same
/// update lets the client SDK complete awaited requests that expired. A frame that does not parse
/// as an envelope is logged (engine error log), dispatches nothing, and later frames are still
/// delivered. wss peers are verified against the system's certificate store plus the CA file of
/// the deployment setting `Korvel::SettingKeys::TlsCaFile`; the time limit of every close is
/// the deployment setting `Korvel::SettingKeys::WebSocketCloseTimeout` (milliseconds) when set.
///
/// The channel must be owned by a `std::shared_ptr` (as `KorvelSetting::NetChannel` holds it):
/// `Prepare()` raises `Korvel::InvalidOperationError` otherwise.
///
/// Thread: engine main thread only.
class KorvelWebSocket final : public Korvel::Sdk::SimpleNetChannel,
                              public std::enable_shared_from_this<KorvelWebSocket> {
 public:
  using Client = Korvel::WebSocket::Client;

  KorvelWebSocket();
  ~KorvelWebSocket() override;
  KorvelWebSocket(const KorvelWebSocket&) = delete;
  KorvelWebSocket& operator=(const KorvelWebSocket&) = delete;

  /// The address the channel dials: the one the owner set with `SetUrl`, otherwise the one the
  /// last `Prepare()` took from `KorvelSetting::Url` (none before the first).
  [[nodiscard]] const std::optional<std::string>& Url() const noexcept { return url_; }
  /// Makes every later `Prepare()` dial `url`; none lets it follow `KorvelSetting::Url` again.
  void SetUrl(std::optional<std::string> url);

  /// The current client, or null before the first `Prepare()`.
  [[nodiscard]] const std::shared_ptr<Client>& Socket() const noexcept { return _socket; }

  /// When the current client last received a frame from its peer, on the engine's monotonic
  /// clock (`Engine::Player::clock()`), whether or not the frame parsed as an envelope; none
  /// before its first. What its owner measures the peer's silence against.
  [[nodiscard]] const std::optional<Korvel::Clock::Steady::time_point>& LastReceivedAt() const noexcept {
    return lastReceivedAt_;
  }

  /// Raised by each client made after the subscription, with the client as the sender.
  Korvel::Event<Client&, const Korvel::WebSocket::OpenEventArgs&> OnOpen;
  Korvel::Event<Client&, const Korvel::WebSocket::CloseEventArgs&> OnClose;
  Korvel::Event<Client&, const Korvel::WebSocket::ErrorEventArgs&> OnError;
  /// Raised for every received envelope after the client SDK has dispatched it.
  Korvel::Event<const Korvel::Sdk::ExternalMessagePtr&> OnMessage;

  /// Makes a new client for `Url()` (see there) and starts connecting (see the class comment).
  void Prepare() override;
  using SimpleNetChannel::WriteAndFlush;
  /// Sends the bytes as one binary frame; dropped without error unless the current client is open.
  void WriteAndFlush(std::span<const std::uint8_t> bytes) override;
  /// Client SDK dispatch, then `OnMessage`.
  void AcceptMessage(const Korvel::Sdk::ExternalMessagePtr& message) override;

  /// Raises the current client's queued events, for at most `kDispatchBudget` of the engine's
  /// clock; true when some are left for the next call. The per-frame update calls it (and has
  /// the next frame run soon while some are left); owners that run no frame loop may call it
  /// themselves.
  bool DispatchMessageQueue();

  /// The share of a frame that raising one client's events may take (half a frame at 60 fps).
  static constexpr std::chrono::milliseconds kDispatchBudget{8};

 private:
  void Receive(const Korvel::WebSocket::MessageEventArgs& message);

  std::shared_ptr<Client> _socket;
  std::optional<Korvel::Clock::Steady::time_point> lastReceivedAt_;
  std::optional<std::string> url_;
  bool urlSetByOwner_ = false;
};
