#include "korvel/client/KorvelWebSocket.h"

#include <utility>

#include "detail/RuntimePump.h"
#include "korvel/common/DeploymentSettings.h"
#include "korvel/common/Errors.h"
#include "korvel/engine/Debug.h"
#include "korvel/engine/MainThread.h"
#include "korvel/engine/Player.h"
#include "korvel/sdk/KorvelSetting.h"

namespace {

using Korvel::WebSocket::ClientOptions;
using Korvel::WebSocket::ReadyState;

// Hands the handlers of `snapshot` on to the client's event `target`: they run, in their order,
// for as long as the client is the channel's current one.
template <class Snapshot, class Target>
void HandOn(const std::weak_ptr<KorvelWebSocket>& channel, Snapshot snapshot, Target& target) {
  if (snapshot->empty()) return;
  target += [channel, snapshot = std::move(snapshot)](KorvelWebSocket::Client& sender, const auto& args) {
    const std::shared_ptr<KorvelWebSocket> owner = channel.lock();
    if (!owner || owner->Socket().get() != &sender) return;
    for (const auto& handler : *snapshot) handler(sender, args);
  };
}

ClientOptions MakeClientOptions() {
  ClientOptions options;
  options.caFile = Korvel::DeploymentSettings::GetOr(Korvel::SettingKeys::TlsCaFile, "");
  if (auto closeTimeout = Korvel::DeploymentSettings::FindJson(Korvel::SettingKeys::WebSocketCloseTimeout);
      closeTimeout && closeTimeout->is_number_integer() && closeTimeout->get<std::int64_t>() > 0) {
    options.closeTimeout = std::chrono::milliseconds(closeTimeout->get<std::int64_t>());
  }
  // A handler failure (a frame that is not an envelope, a failing hook) ends the handling of that
  // event only; the line names the error, never the frame's bytes or the address.
  options.onHandlerFailure = [](std::exception_ptr failure) { Engine::Debug::LogException(failure); };
  // An event-driven frame loop sleeps between frames: each queued event wakes it to dispatch.
  options.onEventQueued = [] { Engine::MainThread::Wake(); };
  // A frame raises what its share of the frame allows, by the engine's clock; a backlog goes on
  // in the next frames, so that the frame loop, its repeating calls and the heartbeat keep pace.
  options.dispatchBudget = KorvelWebSocket::kDispatchBudget;
  options.clock = [] { return Engine::Player::clock().SteadyNow(); };
  return options;
}

}  // namespace

KorvelWebSocket::KorvelWebSocket() = default;

void KorvelWebSocket::SetUrl(std::optional<std::string> url) {
  urlSetByOwner_ = url.has_value();
  url_ = std::move(url);
}

KorvelWebSocket::~KorvelWebSocket() = default;

void KorvelWebSocket::Prepare() {
  std::weak_ptr<KorvelWebSocket> self = weak_from_this();
  if (self.expired()) throw Korvel::InvalidOperationError("KorvelWebSocket must be owned by a std::shared_ptr");

  // Each connect dials the address it set, unless the owner gave the channel one of its own.
  if (!urlSetByOwner_) url_ = Korvel::Sdk::KorvelSetting::Url;

  // One live client at a time: the one replaced is closed when open and dropped, so none of its
  // later events reaches this channel's subscribers.
  if (std::shared_ptr<Client> previous = std::exchange(_socket, nullptr)) previous->Close();

  std::shared_ptr<Client> client = Client::Create(*url_, MakeClientOptions());
  HandOn(self, OnOpen.Snapshot(), client->OnOpen);
  HandOn(self, OnClose.Snapshot(), client->OnClose);
  HandOn(self, OnError.Snapshot(), client->OnError);
  client->OnMessage += [self](Client& sender, const Korvel::WebSocket::MessageEventArgs& message) {
    const std::shared_ptr<KorvelWebSocket> owner = self.lock();
    if (owner && owner->_socket.get() == &sender) owner->Receive(message);
  };
  _socket = client;
  lastReceivedAt_.reset();

  Korvel::Runtime::detail::RuntimePump::Ensure();
  Korvel::Runtime::detail::RuntimePump::Register(self);
  client->Connect();
}

void KorvelWebSocket::WriteAndFlush(std::span<const std::uint8_t> bytes) {
  if (_socket) _socket->Send(bytes);
}

void KorvelWebSocket::AcceptMessage(const Korvel::Sdk::ExternalMessagePtr& message) {
  SimpleNetChannel::AcceptMessage(message);
  if (!OnMessage.Empty()) OnMessage.Raise(message);
}

bool KorvelWebSocket::DispatchMessageQueue() {
  // Hold the client: a handler may replace it (a reconnect) while its events are raised.
  const std::shared_ptr<Client> client = _socket;
  return client && client->DispatchMessageQueue() && client == _socket;
}

void KorvelWebSocket::Receive(const Korvel::WebSocket::MessageEventArgs& message) {
  // Any frame shows the peer is there, one that fails to parse as much as any other.
  lastReceivedAt_ = Engine::Player::clock().SteadyNow();
  // Text and binary alike: the payload is one encoded envelope. A parse error leaves here.
  AcceptMessage(Korvel::Sdk::ExternalMessage::Parser().ParseShared(message.data));
}
