// The korvel-devserver program with its game service, as the demo starts it: the bound ports on
// the first line of output, then a WebSocket endpoint the runtime connects to.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "ConnectionFixture.h"
#include "ChildProcess.h"
#include "korvel/common/Json.h"

namespace Korvel::Runtime::Testing {
namespace {

using Korvel::Testing::ChildProcess;

class DevServerProgramTest : public EngineFixture {
 protected:
  void SetUp() override {
    EngineFixture::SetUp();
    ResetSdkSettings();
  }
  void TearDown() override {
    manager.reset();
    Korvel::Sdk::KorvelSetting::NetChannel.reset();
    EngineFixture::TearDown();
    ResetSdkSettings();
  }
  std::shared_ptr<ClientManager> manager;
};

TEST_F(DevServerProgramTest, GameServicePrintsItsPortAndAcceptsTheRuntime) {
  ChildProcess program({KORVEL_DEVSERVER, "--game-port", "0"});
  const nlohmann::json ports =
      nlohmann::json::parse(program.FirstLine(std::chrono::seconds(20)).value_or(""), nullptr, false);
  ASSERT_TRUE(ports.is_object() && ports.contains("game")) << ports.dump();
  manager = Engine::GameObject::Create("net")->AddComponent<ClientManager>();
  manager->ipType = IpType::LocalTest;
  manager->port = ports["game"].get<int>();
  Engine::Player::RunFrames(1);
  std::optional<bool> answer;
  manager->Connect("program", [&](bool ok) { answer = ok; });
  Engine::Player::RunUntil([&] { return answer.has_value(); },
                           {.maxFrames = 200'000, .wallTime = std::chrono::seconds(20)});
  EXPECT_EQ(answer, true);
  // The first heartbeat's reply carries the server's time.
  EXPECT_TRUE(Engine::Player::RunUntil([] { return ClientManager::CurrentTimeMillis.load() != 0; },
                                       {.maxFrames = 200'000, .wallTime = std::chrono::seconds(20)}));
}

TEST_F(DevServerProgramTest, NoServiceIsAUsageError) {
  ChildProcess program({KORVEL_DEVSERVER});
  EXPECT_EQ(program.Wait(std::chrono::seconds(20)), 2);
  EXPECT_EQ(program.Output().rfind("usage: korvel-devserver", 0), 0u) << "no ports line, only the usage";
}

}  // namespace
}  // namespace Korvel::Runtime::Testing
