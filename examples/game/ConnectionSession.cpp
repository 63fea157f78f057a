// The sample game's session with the game server, through the scene's connection manager:
// connect with the login token, one request in each style (callback and await), a broadcast
// pushed by the server, and last a request that makes the server end the connection, to which
// the game reacts through `socketColsed`.
#include <memory>

#include "GameEntry.h"
#include "korvel/client/ClientManager.h"
#include "korvel/client/SingleCase.h"
#include "korvel/common/Task.h"
#include "korvel/sdk/CmdKit.h"
#include "korvel/sdk/ListenCommand.h"
#include "korvel/sdk/RequestCommand.h"
#include "korvel/sdk/ResponseResult.h"

namespace Game {
namespace {

using Korvel::Sdk::CmdKit;
using Korvel::Sdk::ListenCommand;
using Korvel::Sdk::RequestCommand;
using Korvel::Sdk::ResponseResult;

// The routes of the loopback game server.
const std::int32_t kEcho = CmdKit::Merge(1, 1);
const std::int32_t kBroadcast = CmdKit::Merge(1, 3);
const std::int32_t kBroadcastPush = CmdKit::Merge(1, 4);
const std::int32_t kKick = CmdKit::Merge(1, 5);

class ConnectionSession final : public Session {
 public:
  void Begin(GameEntry& entry) override {
    auto manager = SingleCase<ClientManager>::I();
    if (!manager) {
      entry.Show("no ClientManager in the scene");
      entry.Finish("not connected");
      return;
    }
    std::weak_ptr<GameEntry> weak = std::static_pointer_cast<GameEntry>(entry.shared_from_this());
    closed_ = Korvel::Delegate<void(int)>([weak](int code) {
      auto entry = weak.lock();
      if (!entry) return;
      entry->Show(code == 1004 ? "the server ended the connection (socketColsed 1004)"
                               : "the connection was lost (socketColsed " + std::to_string(code) + ")");
      entry->Finish(code == 1004 ? "all steps done" : "connection lost");
    });
    manager->socketColsed.Subscribe(closed_);
    ListenCommand::Of(kBroadcastPush, [weak](const std::shared_ptr<ResponseResult>& result) {
      auto entry = weak.lock();
      if (!entry) return;
      entry->Show("broadcast: " + result->GetString());
      // Last step: ask the server to end the connection.
      RequestCommand::Of(kKick)->Execute();
    });
    entry.Show("connecting to the game server ...");
    manager->Connect(entry.token, [weak](bool connected) {
      auto entry = weak.lock();
      if (!entry) return;
      if (!connected) {
        entry->Show("could not connect");
        entry->Finish("not connected");
        return;
      }
      entry->Show("connected");
      RequestCommand::OfString(kEcho, "hello (callback)")
          ->OnCallback([weak](const std::shared_ptr<ResponseResult>& result) {
            if (auto live = weak.lock()) live->Show("echo: " + result->GetString());
          })
          ->OnError([weak](const std::shared_ptr<ResponseResult>& result) {
            if (auto live = weak.lock()) live->Show("echo failed: " + result->GetErrorInfo());
          })
          ->Execute();
      AwaitSteps(weak);
    });
  }

  ~ConnectionSession() override {
    if (auto manager = SingleCase<ClientManager>::I()) manager->socketColsed.Unsubscribe(closed_);
  }

 private:
  // The await style: each reply is awaited in turn.
  static Korvel::Task<void> AwaitSteps(std::weak_ptr<GameEntry> weak) {
    auto echoed = co_await RequestCommand::OfAwaitString(kEcho, "hello (await)");
    if (auto entry = weak.lock()) {
      entry->Show(echoed->Success() ? "echo: " + echoed->GetString() : "echo failed: " + echoed->GetErrorInfo());
    }
    auto pushed = co_await RequestCommand::OfAwaitString(kBroadcast, "news for everyone");
    if (auto entry = weak.lock(); entry && !pushed->Success())
      entry->Show("broadcast failed: " + pushed->GetErrorInfo());
  }

  Korvel::Delegate<void(int)> closed_;
};

}  // namespace

std::unique_ptr<Session> MakeSession() { return std::make_unique<ConnectionSession>(); }

}  // namespace Game
