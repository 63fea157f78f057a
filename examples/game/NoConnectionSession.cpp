// A build without the connection manager: the game entry runs, but has no server to talk to.
#include "GameEntry.h"

namespace Game {
namespace {

class NoConnectionSession final : public Session {
 public:
  void Begin(GameEntry& entry) override {
    entry.Show("this build has no ClientManager: no connection to the game server");
    entry.Finish("not connected");
  }
};

}  // namespace

std::unique_ptr<Session> MakeSession() { return std::make_unique<NoConnectionSession>(); }

}  // namespace Game
