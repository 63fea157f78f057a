/*
 * Keeps a game client connected to its server and reports the outcome through a completion
 * callback and events. Connect checks the state flags, then DialInTurn dials at once or parks the
 * address until the pacer allows it. Channel events come back on OnOpen, OnClose, OnError and
 * OnMessage, and OnOpen starts the one-second IdleTimer that sends heartbeats and spots silence.
 * The flags isNetTimeout, isActiveClose and isServerClose tell OnClose whether to retry, stay
 * quiet or report a loss, so they must be set before a client is closed. While an address is
 * parked, events are ignored because they belong to the client being replaced.
 */
#include "korvel/client/ClientManager.h"

#include <array>
#include <optional>
#include <utility>

#include "detail/ReconnectPacer.h"
#include "detail/RuntimePump.h"
#include "korvel/client/KorvelWebSocket.h"
#include "korvel/client/MyGameConsole.h"
#include "korvel/client/MyListenMessageCallback.h"
#include "korvel/common/DeploymentSettings.h"
#include "korvel/common/Json.h"
#include "korvel/engine/Debug.h"
#include "korvel/engine/SerializedFields.h"
#include "korvel/engine/Player.h"
#include "korvel/sdk/KorvelLanguage.h"
#include "korvel/sdk/KorvelSetting.h"

namespace {

using Korvel::Sdk::KorvelSetting;
using Korvel::WebSocket::ReadyState;

// DeclareMethod, InvokeRepeating and CancelInvoke find the timer by this text, so all of them must
// use the same constant.
constexpr std::string_view kIdleTimer = "IdleTimer";
constexpr std::int32_t kKickStatus = -1007;
constexpr std::int32_t kLost = 1002;
constexpr std::int32_t kEndedByServer = 1004;
constexpr std::uint16_t kAbnormalClose = Korvel::WebSocket::kCloseAbnormal;

const char* Flag(bool value) { return value ? "True" : "False"; }

// The engine's monotonic clock: time-outs and the spacing of attempts are measured on it.
Korvel::Clock::Steady::time_point SteadyNow() { return Engine::Player::clock().SteadyNow(); }

// These spellings serve both as keys of the host settings and as the names Deserialize accepts, so
// changing one affects stored scenes and deployment settings alike.
std::string_view IpTypeName(IpType type) {
  switch (type) {
    case IpType::Official:
      return "Official";
    case IpType::LocalTest:
      return "LocalTest";
    case IpType::Morvane:
      return "Morvane";
    case IpType::Tavrine:
      return "Tavrine";
    case IpType::Test:
      return "Test";
    case IpType::Match:
      return "Match";
  }
  // Reached for a number that matches no enumerator, which Deserialize can store.
  return {};
}

// The host configured for `type` in the deployment settings, or none.
std::optional<std::string> ConfiguredHost(IpType type) {
  std::optional<nlohmann::json> hosts = Korvel::DeploymentSettings::FindJson(Korvel::SettingKeys::ServerHosts);
  // A missing setting, a setting of another shape and an entry that is not text all count as no
  // host, so SwitchIp falls back to the current ip.
  if (!hosts || !hosts->is_object()) return std::nullopt;
  auto it = hosts->find(std::string(IpTypeName(type)));
  if (it == hosts->end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

// Works byte by byte, so a multi-byte UTF-8 character becomes several escapes. For example "a+b"
// becomes "a%2Bb": '+' is 0x2B, whose halves 2 and 11 pick '2' and 'B' from kHex.
std::string PercentEncode(const std::string& text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  encoded.reserve(text.size());
  // The unsigned type matters: a negative char would give a negative index into kHex.
  for (unsigned char c : text) {
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                            c == '_' || c == '.' || c == '~';
    if (unreserved) {
      encoded += static_cast<char>(c);
    } else {
      encoded += '%';
      encoded += kHex[c >> 4];
      encoded += kHex[c & 0x0F];
    }
  }
  return encoded;
}

// The component's handlers as subscribed to the channel: each holds the component weakly.
struct ClientManager::ChannelHandlers {
  decltype(KorvelWebSocket::OnOpen)::Handler open;
  decltype(KorvelWebSocket::OnError)::Handler error;
  decltype(KorvelWebSocket::OnClose)::Handler close;
  decltype(KorvelWebSocket::OnMessage)::Handler message;
};

// A set waitingUrl has a second meaning: the channel handlers take it as the sign that an incoming
// event comes from the client about to be replaced.
struct ClientManager::Pacing {
  Korvel::Runtime::detail::ReconnectPacer pacer;
  std::optional<std::string> waitingUrl;  // the accepted attempt that waits for its turn
  std::uint64_t attempt = 0;              // counts the attempts that waited
};

ClientManager::ClientManager() : pacing_(std::make_unique<Pacing>()) {
  DeclareMethod(std::string(kIdleTimer), [this] { IdleTimer(); });
}

// Repeats the work of OnDestroy for a component that was not destroyed through the engine; after
// OnDestroy it finds no handlers and does nothing.
ClientManager::~ClientManager() { DetachFromChannel(); }

// ---- engine callbacks ----------------------------------------------------------------------

void ClientManager::Start() {
  KorvelSetting::EnableDevMode = false;
  KorvelSetting::SetLanguage(Korvel::Sdk::KorvelLanguage::China);
  KorvelSetting::ListenMessageCallback = std::make_shared<MyListenMessageCallback>();
  KorvelSetting::GameGameConsole = std::make_shared<MyGameConsole>();
  KorvelSetting::RequestCommandTimeout = 6000;
  EnsureSocketInitialized();
}

// Rewrites scheme and ip from ipType, and for most choices the ports too, so values typed in by
// hand for those fields do not last.
void ClientManager::OnValidate() { SwitchIp(); }

void ClientManager::OnApplicationQuit() {
  std::shared_ptr<Korvel::WebSocket::Client> client = Socket();
  if (client && client->State() == ReadyState::Open) {
    // Set before Close so that OnClose sees a wanted close and neither reconnects nor raises
    // socketColsed.
    isActiveClose = true;
    client->Close();
  }
}

void ClientManager::OnDestroy() {
  CancelInvoke(kIdleTimer);
  // With no waiting address, a DialWhenDue routine that is still sleeping ends at its next
  // wake-up.
  pacing_->waitingUrl.reset();
  DetachFromChannel();
}

void ClientManager::Deserialize(Engine::SerializedFields& fields) {
  fields.Read("scheme", scheme);
  fields.Read("ip", ip);
  fields.Read("port", port);
  fields.Read("httpPort", httpPort);
  fields.Read("retryCount", retryCount);
  fields.Read("heartCheckTime", heartCheckTime);
  fields.Read("isOpenStateLog", isOpenStateLog);
  // The server choice may be stored by name or by number; when the field is absent, the current
  // choice stays.
  if (fields.Has("ipType")) {
    const nlohmann::json& stored = fields.json().at("ipType");
    if (stored.is_string()) {
      const std::string name = stored.get<std::string>();
      bool known = false;
      // The search runs from 0 to Match, so an enumerator numbered above Match would not be found
      // by name.
      for (std::int32_t value = 0; value <= static_cast<std::int32_t>(IpType::Match); ++value) {
        if (IpTypeName(static_cast<IpType>(value)) == name) {
          ipType = static_cast<IpType>(value);
          known = true;
        }
      }
      if (!known) throw Korvel::DecodingError("field 'ipType': unknown server choice \"" + name + "\"");
    } else {
      std::int32_t value = 0;
      fields.Read("ipType", value);
      // The number is taken without a range check; SwitchIp handles an unknown one like LocalTest.
      ipType = static_cast<IpType>(value);
    }
  }
}

// ---- channel -------------------------------------------------------------------------------

void ClientManager::EnsureSocketInitialized() {
  // Both Start and Connect come through here; the early return keeps the handlers subscribed once.
  if (_socket) return;
  _socket = std::make_shared<KorvelWebSocket>();
  KorvelSetting::NetChannel = _socket;

  // shared_from_this needs a component already owned by a shared_ptr, so this cannot run in the
  // constructor. The weak pointer keeps the handlers from prolonging the component's life.
  std::weak_ptr<ClientManager> self = std::dynamic_pointer_cast<ClientManager>(shared_from_this());
  handlers_ = std::make_unique<ChannelHandlers>();
  // A client keeps the handlers it was handed for its whole life, so each one checks that the
  // component is still there: once destroyed, nothing of it runs, whoever still holds it.
  handlers_->open = [self](Korvel::WebSocket::Client&, const Korvel::WebSocket::OpenEventArgs&) {
    if (auto manager = self.lock(); Engine::IsAlive(manager)) manager->OnOpen();
  };
  handlers_->error = [self](Korvel::WebSocket::Client&, const Korvel::WebSocket::ErrorEventArgs& error) {
    if (auto manager = self.lock(); Engine::IsAlive(manager)) manager->OnError(error);
  };
  handlers_->close = [self](Korvel::WebSocket::Client&, const Korvel::WebSocket::CloseEventArgs& close) {
    if (auto manager = self.lock(); Engine::IsAlive(manager)) manager->OnClose(close.code);
  };
  handlers_->message = [self](const Korvel::Sdk::ExternalMessagePtr& message) {
    if (auto manager = self.lock(); Engine::IsAlive(manager)) manager->OnMessage(message);
  };
  // Subscribing has to come before the first dial: KorvelWebSocket::Prepare hands each new client
  // a snapshot of the open, error and close handlers.
  _socket->OnOpen += handlers_->open;
  _socket->OnError += handlers_->error;
  _socket->OnClose += handlers_->close;
  _socket->OnMessage += handlers_->message;
}

void ClientManager::DetachFromChannel() {
  // Clearing handlers_ at the end makes a second call harmless, which the OnDestroy and destructor
  // sequence relies on.
  if (!_socket || !handlers_) return;
  _socket->OnOpen -= handlers_->open;
  _socket->OnError -= handlers_->error;
  _socket->OnClose -= handlers_->close;
  _socket->OnMessage -= handlers_->message;
  handlers_.reset();
}

std::shared_ptr<Korvel::WebSocket::Client> ClientManager::Socket() const {
  return _socket ? _socket->Socket() : nullptr;
}

// ---- connect -------------------------------------------------------------------------------

void ClientManager::Connect() { Connect(connectToken, {}); }

void ClientManager::Connect(const std::string& token, std::function<void(bool)> onComplet) {
  // A call refused by this or a later check returns without calling onComplet and leaves the
  // pending callback and token untouched.
  if (token.empty()) {
    Engine::Debug::LogError("connect fail token is null");
    return;
  }
  EnsureSocketInitialized();
  // Stays true from acceptance until an open, close or error event, or until a waiting attempt is
  // abandoned, so attempts do not overlap.
  if (isConnecting) {
    Engine::Debug::LogWarning("Already connecting...");
    return;
  }
  std::shared_ptr<Korvel::WebSocket::Client> client = Socket();
  if (client && client->State() == ReadyState::Open) {
    Engine::Debug::LogWarning("连接已打开，无需重复连接");
    return;
  }
  // Nothing here clears either flag, so after CloseConnect or a kick further calls end at this
  // check.
  if (isActiveClose || isServerClose) {
    Engine::Debug::LogWarning("连接已被标记为主动关闭或被服务器关闭，忽略 Connect 调用");
    return;
  }
  // Replaces the previous callback. The automatic reconnects pass an empty one, which is how
  // OnOpen and OnClose tell them from a caller's own attempt.
  connectOnComplet = std::move(onComplet);
  connectToken = token;
  isConnecting = true;
  CurrentTimeMillis = 0;
  // The client this connect replaces may read closed with its close event still queued; that
  // event never comes now, so what it would have ended ends here.
  CancelInvoke(kIdleTimer);
  connectState_ = false;
  pacing_->pacer.Ended(SteadyNow());
  DialInTurn(WebSocketUrl(token));
}

void ClientManager::DialInTurn(std::string url) {
  // A zero wait dials within this call; otherwise the address is parked and a routine dials it
  // later.
  if (pacing_->pacer.WaitBeforeDial(SteadyNow()) == std::chrono::milliseconds::zero()) {
    Dial(url);
    return;
  }
  pacing_->waitingUrl = std::move(url);
  // A routine whose number is no longer the latest ends without dialling, so an old one cannot use
  // up a newer address.
  const std::uint64_t attempt = ++pacing_->attempt;
  // On the runtime's own object: the wait goes on whatever becomes of this one's, and ends with it.
  Korvel::Runtime::detail::RuntimePump::Ensure().StartCoroutine(
      DialWhenDue(std::dynamic_pointer_cast<ClientManager>(shared_from_this()), attempt));
}

Engine::Routine ClientManager::DialWhenDue(std::weak_ptr<ClientManager> manager, std::uint64_t attempt) {
  for (;;) {
    std::chrono::milliseconds wait{};
    {
      // The strong reference lives in this inner block only, so the routine does not keep the
      // component alive while it sleeps.
      const std::shared_ptr<ClientManager> self = manager.lock();
      if (!Engine::IsAlive(self) || !self->pacing_->waitingUrl || self->pacing_->attempt != attempt) co_return;
      // The pacer is asked again after each sleep, so waking too early leads to another wait, not
      // to an early dial.
      wait = self->pacing_->pacer.WaitBeforeDial(SteadyNow());
      if (wait == std::chrono::milliseconds::zero()) {
        // The address is taken out before dialling, because the channel handlers drop events for
        // as long as waitingUrl is set.
        const std::string url = *std::exchange(self->pacing_->waitingUrl, std::nullopt);
        self->Dial(url);
        co_return;
      }
    }
    // Converts milliseconds to fractional seconds: 1500 ms becomes 1.5.
    co_await Engine::WaitForSecondsRealtime{std::chrono::duration<float>(wait).count()};
  }
}

void ClientManager::Dial(const std::string& url) {
  // Recorded before the start, so that an open or end reported while StartNet runs follows its own
  // dial.
  pacing_->pacer.Dialed(SteadyNow());
  StartNet(url);
}

// Ends a parked attempt as failed. Without one it does nothing, so an attempt already dialled
// keeps its callback for the channel events.
void ClientManager::AbandonWaitingDial() {
  if (!pacing_->waitingUrl) return;
  pacing_->waitingUrl.reset();
  isConnecting = false;
  if (connectOnComplet) {
    // The callback is moved out and the member cleared before the call, so a callback that
    // connects again does not lose the new callback it registers. The explicit null is needed
    // because a moved-from std::function has an unspecified state. OnOpen and OnClose follow the
    // same pattern.
    std::function<void(bool)> callback = std::move(connectOnComplet);
    connectOnComplet = nullptr;
    callback(false);
  }
}

std::string ClientManager::WebSocketUrl(const std::string& token) const {
  // With wss the port is left out and the scheme's default applies; otherwise the port field, such
  // as 10100, follows the host. The token is encoded so that characters such as '&' or '#' cannot
  // end the query value early.
  if (scheme == "wss") return scheme + "://" + ip + "/websocket?token=" + PercentEncode(token);
  return scheme + "://" + ip + ":" + std::to_string(port) + "/websocket?token=" + PercentEncode(token);
}

void ClientManager::StartNet(const std::string& url) {
  // Must come before StartNet, since the channel reads this setting when it prepares a client.
  KorvelSetting::Url = url;
  KorvelSetting::StartNet();
}

// ---- heartbeat -----------------------------------------------------------------------------

void ClientManager::IdleTimer() {
  std::shared_ptr<Korvel::WebSocket::Client> client = Socket();
  if (isOpenStateLog) {
    const std::string state = client ? std::string(Korvel::WebSocket::ToString(client->State())) : "NoSocket";
    Engine::Debug::Log("heartTime" + std::to_string(CurrentTimeMillis.load()) + " socketState" + state +
                       " state:" + Flag(isActiveClose));
  }
  // After a timeout the reconnect is in the hands of OnClose or Connect, and after a wanted close
  // there is nothing left to keep alive.
  if (isNetTimeout || isActiveClose || isServerClose) return;

  if (client && client->State() == ReadyState::Open) {
    // Whole seconds and a strict comparison: with a limit of 10, a silence of 10.9 s counts as 10
    // and passes, while 11 s closes the connection.
    if (SecondsOfSilence() > heartCheckTime) {
      // Set before Close, because OnClose retries only when it finds this flag; without it the
      // close would be reported as a loss.
      isNetTimeout = true;
      CancelInvoke(kIdleTimer);
      client->Close();
      return;
    }
  } else if (!client || client->State() == ReadyState::Closed) {
    // The client is closed but its close event has not stopped this timer, so the reconnect starts
    // here. The flag makes OnOpen raise reconnection once it succeeds.
    isNetTimeout = true;
    CancelInvoke(kIdleTimer);
    Connect(connectToken, {});
    return;
  }

  // The heartbeat: an envelope with no field set encodes to zero bytes.
  if (!KorvelSetting::NetChannel) throw Korvel::NullReferenceError("NetChannel is null");
  KorvelSetting::NetChannel->WriteAndFlush(std::span<const std::uint8_t>());
}

// The whole seconds since the server last sent anything on the open connection (or since the
// open, when it has sent nothing), on the device's monotonic clock: its wall clock may be set to
// anything, and the server's time says nothing about when its reply came.
std::int64_t ClientManager::SecondsOfSilence() const {
  Korvel::Clock::Steady::time_point since = openedAt_;
  // Needs a channel, which holds because IdleTimer calls this with an open client. The later of
  // the two times counts: opened at 100 s, last frame at 130 s and now 135.9 s gives 5.
  if (const auto& received = _socket->LastReceivedAt(); received && *received > since) since = *received;
  return std::chrono::duration_cast<std::chrono::seconds>(SteadyNow() - since).count();
}

// ---- channel events ------------------------------------------------------------------------

void ClientManager::OnOpen() {
  if (pacing_->waitingUrl) return;  // the client that the waiting attempt replaces
  Engine::Debug::Log("连接成功!");
  // Read before the flag is cleared below, since it decides whether this open is reported as a
  // reconnection.
  const bool afterTimeout = isNetTimeout;
  openedAt_ = SteadyNow();
  pacing_->pacer.Opened(openedAt_);
  connectState_ = true;
  // Each successful open restores the full number of retries.
  maxRetryCount = retryCount;
  isConnecting = false;
  isNetTimeout = false;
  // A caller waiting for its own attempt is told through its callback; reconnection is raised only
  // for an open after a timeout with no callback.
  if (connectOnComplet) {
    std::function<void(bool)> callback = std::move(connectOnComplet);
    connectOnComplet = nullptr;
    callback(true);
  } else if (afterTimeout) {
    reconnection.Raise();
  }
  CancelInvoke(kIdleTimer);  // one heartbeat per manager, whatever came before
  InvokeRepeating(kIdleTimer, 0.0F, 1.0F);
}

void ClientManager::OnClose(std::uint16_t code) {
  if (pacing_->waitingUrl) return;  // the client that the waiting attempt replaces
  pacing_->pacer.Ended(SteadyNow());
  if (isOpenStateLog) {
    Engine::Debug::Log(std::string("关闭连接:超时状态:") + Flag(isNetTimeout) +
                       " 心跳时间:" + std::to_string(CurrentTimeMillis.load()));
  }
  // Has to be cleared before the retry below, or Connect would refuse it as already connecting.
  isConnecting = false;
  connectState_ = false;
  if (isActiveClose || isServerClose) {
    CancelInvoke(kIdleTimer);
    return;
  }
  // A caller's attempt that failed is reported to that caller alone, with no retry and no
  // socketColsed event.
  if (code == kAbnormalClose && connectOnComplet) {
    std::function<void(bool)> callback = std::move(connectOnComplet);
    connectOnComplet = nullptr;
    callback(false);
    return;
  }
  // Retries after a timeout until the count runs out. With retryCount 3, the timeout's close
  // leaves 2 and dials, two failed dials leave 1 and 0 and dial again, and the third failure
  // raises kLost.
  if (isNetTimeout && maxRetryCount > 0) {
    --maxRetryCount;
    Connect(connectToken, {});
    return;
  }
  CancelInvoke(kIdleTimer);
  socketColsed.Raise(kLost);
}

void ClientManager::OnError(const Korvel::WebSocket::ErrorEventArgs& error) {
  if (pacing_->waitingUrl) return;  // the client that the waiting attempt replaces
  // Lets a new Connect through; the pending callback and the decision to retry are left to
  // OnClose.
  isConnecting = false;
  if (isOpenStateLog) {
    // The error's own text: the client reports failures without the address (and its token).
    Engine::Debug::LogError("网络错误:" + error.message + "超时状态" + Flag(isNetTimeout) + "--》心跳时间" +
                            std::to_string(CurrentTimeMillis.load()) + "是否为主动关闭:" + Flag(isActiveClose));
  }
  CancelInvoke(kIdleTimer);
}

void ClientManager::OnMessage(const Korvel::Sdk::ExternalMessagePtr& message) {
  if (pacing_->waitingUrl) return;  // the client that the waiting attempt replaces
  // The isServerClose test keeps further kick messages from raising the event again. Handlers of
  // socketColsed run before that flag is set and before the client is closed.
  if (message && message->ResponseStatus() == kKickStatus && !isServerClose) {
    socketColsed.Raise(kEndedByServer);
    ClosetSocketServer();
  }
}

// ---- closing -------------------------------------------------------------------------------

void ClientManager::ClosetSocketServer() {
  // Set first for two reasons: OnClose must not retry, and a callback told of failure by
  // AbandonWaitingDial must not be able to connect again.
  isServerClose = true;
  AbandonWaitingDial();
  std::shared_ptr<Korvel::WebSocket::Client> client = Socket();
  if (client && client->State() == ReadyState::Open) client->Close();
}

void ClientManager::CloseConnect() {
  isActiveClose = true;
  AbandonWaitingDial();
  // Calls Close in whatever state the client is, whereas ClosetSocketServer closes an open client
  // only.
  if (std::shared_ptr<Korvel::WebSocket::Client> client = Socket()) client->Close();
}

// ---- addresses -----------------------------------------------------------------------------

std::string ClientManager::GetHttpUrl() const {
  // The three https choices leave out the port, so httpPort counts only for the others.
  switch (ipType) {
    case IpType::Official:
    case IpType::Test:
    case IpType::Match:
      return "https://" + ip;
    default:
      return "http://" + ip + ":" + std::to_string(httpPort);
  }
}

void ClientManager::SwitchIp() {
  // Keeps the present ip when the settings name no host for the choice.
  auto hostOr = [this](IpType type) { return ConfiguredHost(type).value_or(ip); };
  switch (ipType) {
    // Leaves both ports as they are, since neither address built for this choice contains one.
    case IpType::Official:
      scheme = "wss";
      ip = hostOr(IpType::Official);
      return;
    case IpType::Morvane:
    case IpType::Tavrine:
      scheme = "ws";
      ip = hostOr(ipType);
      port = 10100;
      httpPort = 8080;
      return;
    case IpType::Test:
    case IpType::Match:
      scheme = "wss";
      ip = hostOr(ipType);
      port = 10100;
      httpPort = 8080;
      return;
    case IpType::LocalTest:
    // Unknown numbers land here too, so they lead to the local machine and not to a configured
    // host.
    default:
      scheme = "ws";
      ip = "127.0.0.1";
      port = 10100;
      httpPort = 8080;
      return;
  }
}
