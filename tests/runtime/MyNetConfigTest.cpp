// The alternative start-up against the loopback game server.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "ConnectionFixture.h"
#include "korvel/client/Config/MyNetConfig.h"
#include "korvel/client/MyListenMessageCallback.h"

namespace Korvel::Runtime::Testing {
namespace {

using Korvel::Sdk::KorvelSetting;
using Stats = DevServer::GameServer::Stats;
using namespace std::chrono_literals;

class GameNetConfig : public MyNetConfig {
 public:
  static std::shared_ptr<KorvelWebSocket> Channel() { return _socket; }
  static void Forget() { _socket.reset(); }
};

class MyNetConfigTest : public ConnectionFixture {
 protected:
  void SetUp() override {
    ConnectionFixture::SetUp();
    GameNetConfig::Forget();
  }
  void TearDown() override {
    GameNetConfig::Forget();
    ConnectionFixture::TearDown();
  }
  int HeartbeatLines() const {
    int count = 0;
    for (const auto& line : lines) count += line.message.rfind("-------- new ...HeartbeatMessage ", 0) == 0 ? 1 : 0;
    return count;
  }
  GameNetConfig config;
};

TEST_F(MyNetConfigTest, StartNetConnectsInDeveloperModeAndBeatsEveryEightSeconds) {
  config.StartNet(server->Url("dev"));
  EXPECT_TRUE(KorvelSetting::EnableDevMode);
  EXPECT_EQ(KorvelSetting::RequestCommandTimeout, 3000);  // untouched on this road
  EXPECT_NE(std::dynamic_pointer_cast<MyListenMessageCallback>(KorvelSetting::ListenMessageCallback), nullptr);
  EXPECT_EQ(KorvelSetting::NetChannel, GameNetConfig::Channel());
  ASSERT_TRUE(RunUntil([&] { return Logged("WebSocket OnOpen new!"); }));
  ASSERT_TRUE(ServerSees([](const Stats& s) { return s.open == 1; }));
  EXPECT_EQ(server->Snapshot().tokens, std::vector<std::string>{"dev"});

  Tick(7'900ms);
  Engine::Player::RunFrames(2);
  EXPECT_EQ(HeartbeatLines(), 0);
  Tick(100ms);
  Engine::Player::RunFrames(1);
  EXPECT_TRUE(Logged("-------- new ...HeartbeatMessage 0"));
  ASSERT_TRUE(ServerSees([](const Stats& s) { return s.heartbeats == 1; }));
  // The reply's time lands in the connection manager's field, not in this road's.
  ASSERT_TRUE(RunUntil([] { return ClientManager::CurrentTimeMillis.load() != 0; }));
  EXPECT_EQ(MyNetConfig::CurrentTimeMillis.load(), 0);
  Tick(8s);
  Engine::Player::RunFrames(1);
  EXPECT_TRUE(Logged("-------- new ...HeartbeatMessage 1"));
  ASSERT_TRUE(ServerSees([](const Stats& s) { return s.heartbeats == 2; }));

  // After a close the routine goes on logging; nothing is sent.
  config.CloseConnect();
  ASSERT_TRUE(ServerSees([](const Stats& s) { return s.open == 0; }));
  Tick(8s);
  Engine::Player::RunFrames(1);
  EXPECT_TRUE(Logged("-------- new ...HeartbeatMessage 2"));
  EXPECT_EQ(server->Snapshot().heartbeats, 2);
}

TEST_F(MyNetConfigTest, SecondStartNetReplacesTheChannelAndRunningRoutinesFollowIt) {
  config.StartNet(server->Url("one"));
  ASSERT_TRUE(ServerSees([](const Stats& s) { return s.open == 1; }));
  // Held weakly: the road alone keeps the first channel.
  const std::weak_ptr<KorvelWebSocket> first = GameNetConfig::Channel();
  GameNetConfig other;
  other.StartNet(server->Url("two"));
  ASSERT_TRUE(ServerSees([](const Stats& s) { return s.open == 2; }));  // the first keeps its connection
  ASSERT_NE(GameNetConfig::Channel(), first.lock());
  ASSERT_FALSE(first.expired());
  EXPECT_EQ(KorvelSetting::NetChannel, GameNetConfig::Channel());
  EXPECT_EQ(server->Snapshot().tokens, (std::vector<std::string>{"one", "two"}));
  // Two routines (one per open), both sending through the second channel.
  ASSERT_TRUE(RunUntil([&] {
    return std::count_if(lines.begin(), lines.end(),
                         [](const Line& l) { return l.message == "WebSocket OnOpen new!"; }) == 2;
  }));
  Tick(8s);
  Engine::Player::RunFrames(2);
  EXPECT_EQ(HeartbeatLines(), 2);
  ASSERT_TRUE(ServerSees([](const Stats& s) { return s.heartbeats == 2; }));
  EXPECT_EQ(server->Snapshot().open, 2);
  EXPECT_EQ(server->Snapshot().peerCloses, 0);
  EXPECT_EQ(first.lock()->Socket()->State(), Korvel::WebSocket::ReadyState::Open);

  // The road keeps the first channel for the rest of the process: end both connections here, so
  // that no I/O is still under way when the process exits.
  first.lock()->Socket()->Close();
  other.CloseConnect();
  ASSERT_TRUE(
      RunUntil([&] { return first.lock()->Socket()->Finished() && GameNetConfig::Channel()->Socket()->Finished(); }));
}

TEST_F(MyNetConfigTest, CloseConnectAndPollWithoutAChannelDoNothing) {
  config.CloseConnect();
  MyNetConfig::Poll();
  EXPECT_EQ(GameNetConfig::Channel(), nullptr);
  EXPECT_TRUE(lines.empty());
}

}  // namespace
}  // namespace Korvel::Runtime::Testing
