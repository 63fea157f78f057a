#include <gtest/gtest.h>

#include <string>

#include "EngineFixture.h"
#include "korvel/client/ClientManager.h"
#include "korvel/common/DeploymentSettings.h"
#include "korvel/engine/GameObject.h"
#include "korvel/engine/SceneManager.h"

namespace Korvel::Runtime::Testing {

using Korvel::Testing::EngineFixture;

namespace {

class AddressTest : public EngineFixture {
 protected:
  void SetUp() override {
    EngineFixture::SetUp();
    // The settings are shared by the whole process, so they are emptied before the manager exists
    // and again in TearDown; otherwise hosts set by one test would reach the next.
    DeploymentSettings::Reset();
    manager = Engine::GameObject::Create("net")->AddComponent<ClientManager>();
  }
  void TearDown() override {
    DeploymentSettings::Reset();
    EngineFixture::TearDown();
  }
  std::shared_ptr<ClientManager> manager;
};

TEST_F(AddressTest, HttpBaseAddressBySeverChoice) {
  manager->ip = "game.example";
  manager->httpPort = 8181;
  manager->scheme = "ws";  // scheme and port take no part
  manager->port = 1;
  const struct {
    IpType type;
    const char* expected;
  } cases[] = {
      {IpType::Official, "https://game.example"},
      {IpType::Test, "https://game.example"},
      {IpType::Match, "https://game.example"},
      {IpType::LocalTest, "http://game.example:8181"},
      {IpType::Morvane, "http://game.example:8181"},
      {IpType::Tavrine, "http://game.example:8181"},
      {static_cast<IpType>(42), "http://game.example:8181"},
  };
  for (const auto& c : cases) {
    manager->ipType = c.type;
    EXPECT_EQ(manager->GetHttpUrl(), c.expected) << static_cast<int>(c.type);
  }
  // Adding the component in SetUp was enough to register it as the single instance.
  EXPECT_EQ(SingleCase<ClientManager>::I(), manager);
}

TEST_F(AddressTest, WebSocketAddressCarriesThePercentEncodedToken) {
  manager->scheme = "ws";
  manager->ip = "127.0.0.1";
  manager->port = 10100;
  // Escaping works on UTF-8 bytes, so é becomes two escapes, %C3%A9, while ~ stays as it is.
  EXPECT_EQ(manager->WebSocketUrl("a b&c=d/é~"), "ws://127.0.0.1:10100/websocket?token=a%20b%26c%3Dd%2F%C3%A9~");
  manager->scheme = "wss";
  manager->ip = "game.example";
  // With wss the port is left out, although it still holds 10100.
  EXPECT_EQ(manager->WebSocketUrl("T-1_x.y"), "wss://game.example/websocket?token=T-1_x.y");
  manager->scheme = "WSS";  // the comparison is exact: any other scheme keeps the port
  EXPECT_EQ(manager->WebSocketUrl("t"), "WSS://game.example:10100/websocket?token=t");
}

TEST_F(AddressTest, ServerTableTakesHostsFromTheDeploymentSettings) {
  DeploymentSettings::Set(SettingKeys::ServerHosts,
                          {{"Official", "prod.example"}, {"Test", "test.example"}, {"Morvane", "10.0.0.7"}});
  manager->port = 1;
  manager->httpPort = 2;
  manager->ipType = IpType::Official;
  // An edit notification applies the table just as a direct SwitchIp call does.
  manager->NotifyEdited();
  EXPECT_EQ(manager->scheme, "wss");
  EXPECT_EQ(manager->ip, "prod.example");
  EXPECT_EQ(manager->port, 1);  // unchanged for the production server
  EXPECT_EQ(manager->httpPort, 2);

  manager->ipType = IpType::Test;
  manager->SwitchIp();
  EXPECT_EQ(manager->scheme, "wss");
  EXPECT_EQ(manager->ip, "test.example");
  EXPECT_EQ(manager->port, 10100);
  EXPECT_EQ(manager->httpPort, 8080);

  manager->ipType = IpType::Morvane;
  manager->SwitchIp();
  EXPECT_EQ(manager->scheme, "ws");
  EXPECT_EQ(manager->ip, "10.0.0.7");

  // Not configured: the host stays as it is; nothing is compiled in.
  manager->ipType = IpType::Match;
  manager->SwitchIp();
  EXPECT_EQ(manager->scheme, "wss");
  EXPECT_EQ(manager->ip, "10.0.0.7");

  for (IpType local : {IpType::LocalTest, static_cast<IpType>(-3)}) {
    manager->ipType = local;
    manager->SwitchIp();
    EXPECT_EQ(manager->scheme, "ws");
    EXPECT_EQ(manager->ip, "127.0.0.1");
    EXPECT_EQ(manager->port, 10100);
    EXPECT_EQ(manager->httpPort, 8080);
  }
}

TEST_F(AddressTest, SceneFilesHoldTheComponentWithItsSettings) {
  // The enum is given once as a number and once as a name, and both forms must load.
  Engine::SceneManager::LoadSceneFromJson("start", nlohmann::json::parse(R"({"objects": [
    {"name": "Net", "components": [{"type": "ClientManager", "fields": {
      "scheme": "ws", "ip": "10.1.2.3", "port": 10200, "httpPort": 8181, "retryCount": 2,
      "ipType": 1, "heartCheckTime": 30, "isOpenStateLog": true}}]},
    {"name": "Named", "components": [{"type": "ClientManager", "fields": {"ipType": "Match"}}]}
  ]})"));
  auto loaded = Engine::GameObject::Find("Net")->GetComponent<ClientManager>();
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(loaded->ip, "10.1.2.3");
  EXPECT_EQ(loaded->port, 10200);
  EXPECT_EQ(loaded->httpPort, 8181);
  EXPECT_EQ(loaded->retryCount, 2);
  EXPECT_EQ(loaded->ipType, IpType::LocalTest);
  EXPECT_EQ(loaded->heartCheckTime, 30);
  EXPECT_TRUE(loaded->IsOpenStateLog());
  EXPECT_EQ(loaded->GetHttpUrl(), "http://10.1.2.3:8181");
  // Loading replaced the fixture's scene: the first of the file registers, the second is a duplicate.
  EXPECT_FALSE(Engine::IsAlive(manager));
  EXPECT_EQ(SingleCase<ClientManager>::I(), loaded);
  auto named = Engine::GameObject::Find("Named")->GetComponent<ClientManager>();
  EXPECT_EQ(named->ipType, IpType::Match);
  EXPECT_TRUE(named->IsDestroy);
}

}  // namespace
}  // namespace Korvel::Runtime::Testing
