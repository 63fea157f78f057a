#include "detail/RuntimePump.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include "korvel/client/KorvelWebSocket.h"
#include "korvel/engine/GameObject.h"
#include "korvel/engine/IdleReactor.h"
#include "korvel/engine/MainThread.h"
#include "korvel/engine/Object.h"
#include "korvel/sdk/RequestExpiry.h"
#include "korvel/websocket/IoLease.h"

namespace Korvel::Runtime::detail {

namespace {

std::vector<std::weak_ptr<KorvelWebSocket>>& Channels() {
  static std::vector<std::weak_ptr<KorvelWebSocket>> channels;
  return channels;
}

std::weak_ptr<RuntimePump>& Current() {
  static std::weak_ptr<RuntimePump> pump;
  return pump;
}

// An event-driven frame loop runs the connections' I/O itself while it waits, so a reply wakes
// the main thread directly and the next request is written as it goes back to waiting.
class WebSocketIdleReactor final : public Engine::IdleReactor {
 public:
  void Acquire() override { lease_.emplace(); }
  bool RunFor(std::optional<std::chrono::nanoseconds> limit) override { return lease_ && lease_->RunFor(limit); }
  void Interrupt() override { Korvel::WebSocket::IoLease::Interrupt(); }
  void Release() override { lease_.reset(); }

 private:
  std::optional<Korvel::WebSocket::IoLease> lease_;
};

}  // namespace

RuntimePump& RuntimePump::Ensure() {
  std::shared_ptr<RuntimePump> pump = Current().lock();
  if (!Engine::IsAlive(pump) || !Engine::IsAlive(pump->gameObject())) {
    auto owner = Engine::GameObject::Create("[KorvelRuntime]");
    Engine::Object::DontDestroyOnLoad(owner);
    pump = owner->AddComponent<RuntimePump>();
    Current() = pump;
    // An awaited request that expires must be completed even while the frame loop sleeps.
    Korvel::Sdk::RequestExpiry::SetOnExpired([] { Engine::MainThread::Wake(); });
    static WebSocketIdleReactor reactor;
    Engine::MainThread::SetIdleReactor(&reactor);
  }
  return *pump;
}

void RuntimePump::Register(const std::weak_ptr<KorvelWebSocket>& channel) {
  auto& channels = Channels();
  std::erase_if(channels, [](const auto& entry) { return entry.expired(); });
  for (const auto& entry : channels) {
    if (!entry.owner_before(channel) && !channel.owner_before(entry)) return;
  }
  channels.push_back(channel);
}

void RuntimePump::Update() {
  // A handler may make or drop channels: walk a copy, kept from frame to frame (a nested frame
  // makes its own); a dropped channel is skipped.
  std::vector<std::weak_ptr<KorvelWebSocket>> snapshot = std::move(snapshot_);
  snapshot.assign(Channels().begin(), Channels().end());
  bool left = false;
  for (const auto& entry : snapshot) {
    if (std::shared_ptr<KorvelWebSocket> channel = entry.lock()) left = channel->DispatchMessageQueue() || left;
  }
  // What a channel's budget left waits for no I/O: an event-driven loop must not sleep on it.
  if (left) Engine::MainThread::Wake();
  snapshot.clear();
  snapshot_ = std::move(snapshot);
  std::erase_if(Channels(), [](const auto& entry) { return entry.expired(); });
  Korvel::Sdk::RequestExpiry::DispatchTimeouts();
}

}  // namespace Korvel::Runtime::detail
