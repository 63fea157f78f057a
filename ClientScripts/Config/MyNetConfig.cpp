#include "korvel/client/Config/MyNetConfig.h"

#include <string>
#include <utility>
#include <vector>

#include "detail/RuntimePump.h"
#include "korvel/client/KorvelWebSocket.h"
#include "korvel/client/MyGameConsole.h"
#include "korvel/client/MyListenMessageCallback.h"
#include "korvel/common/Errors.h"
#include "korvel/engine/Debug.h"
#include "korvel/sdk/KorvelLanguage.h"
#include "korvel/sdk/KorvelSetting.h"

namespace {

using Korvel::Sdk::KorvelSetting;

// Sends the empty envelope every 8 seconds, for ever, through whatever channel is installed then.
Engine::Routine HeartbeatRoutine() {
  const std::vector<std::uint8_t> heartbeat;  // an envelope with no field set: zero bytes
  std::int32_t counter = 0;
  for (;;) {
    co_await Engine::WaitForSecondsRealtime{8.0F};
    Engine::Debug::Log("-------- new ...HeartbeatMessage " + std::to_string(counter));
    ++counter;
    if (!KorvelSetting::NetChannel) throw Korvel::NullReferenceError("NetChannel is null");
    KorvelSetting::NetChannel->WriteAndFlush(std::span<const std::uint8_t>(heartbeat));
  }
}

void StartHeartbeat() { Korvel::Runtime::detail::RuntimePump::Ensure().StartCoroutine(HeartbeatRoutine()); }

// Channels that a later start replaced: each keeps its connection for as long as its client
// lives, so it is held here until its client's close event has been raised.
std::vector<std::shared_ptr<KorvelWebSocket>>& ReplacedChannels() {
  static std::vector<std::shared_ptr<KorvelWebSocket>> channels;
  return channels;
}

void Retire(std::shared_ptr<KorvelWebSocket> channel) {
  auto& replaced = ReplacedChannels();
  std::erase_if(replaced, [](const auto& entry) { return !entry->Socket() || entry->Socket()->Finished(); });
  if (channel && channel->Socket() && !channel->Socket()->Finished()) replaced.push_back(std::move(channel));
}

}  // namespace

void MyNetConfig::StartNet(const std::string& url) {
  KorvelSetting::EnableDevMode = true;
  KorvelSetting::SetLanguage(Korvel::Sdk::KorvelLanguage::China);
  KorvelSetting::ListenMessageCallback = std::make_shared<MyListenMessageCallback>();
  KorvelSetting::GameGameConsole = std::make_shared<MyGameConsole>();
  SocketInit(url);
  KorvelSetting::StartNet();
}

void MyNetConfig::SocketInit(const std::string& url) {
  KorvelSetting::Url = url;
  Retire(std::exchange(_socket, std::make_shared<KorvelWebSocket>()));
  KorvelSetting::NetChannel = _socket;
  // The routine belongs to the road, not to this object: the handler holds nothing of it.
  _socket->OnOpen += [](KorvelWebSocket::Client&, const Korvel::WebSocket::OpenEventArgs&) {
    Engine::Debug::Log("WebSocket OnOpen new!");
    StartHeartbeat();
  };
}

void MyNetConfig::Poll() {}

void MyNetConfig::CloseConnect() {
  if (_socket && _socket->Socket()) _socket->Socket()->Close();
}

void MyNetConfig::IdleTimer() { StartHeartbeat(); }
