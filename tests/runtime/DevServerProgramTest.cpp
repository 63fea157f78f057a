// The korvel-devserver program with its game service, as the demo starts it: the bound ports on
// the first line of output, then a WebSocket endpoint the runtime connects to.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "ConnectionFixture.h"
#include "ChildProcess.h"
#include "korvel/common/Json.h"

namespace Korvel::Runtime::Testing {
namespace {

using Korvel::Testing::ChildProcess;

// The server under test is a child process, so this builds on the plain engine fixture and makes
// no GameServer of its own.
class DevServerProgramTest : public EngineFixture {
 protected:
  void SetUp() override {
    EngineFixture::SetUp();
    ResetSdkSettings();
  }
  void TearDown() override {
    // The manager and the global channel are let go before the engine is torn down. The settings
    // are reset last, so nothing done during teardown carries over into the next test.
    manager.reset();
    Korvel::Sdk::KorvelSetting::NetChannel.reset();
    EngineFixture::TearDown();
    ResetSdkSettings();
  }
  std::shared_ptr<ClientManager> manager;
};

TEST_F(DevServerProgramTest, GameServicePrintsItsPortAndAcceptsTheRuntime) {
  ChildProcess program({KORVEL_DEVSERVER, "--game-port", "0"});
  // Port 0 lets the system pick a free port, so the real number has to be read from the output.
  // With exceptions off, a missing or malformed line becomes a discarded value, which fails the
  // assertion below instead of throwing.
  const nlohmann::json ports =
      nlohmann::json::parse(program.FirstLine(std::chrono::seconds(20)).value_or(""), nullptr, false);
  ASSERT_TRUE(ports.is_object() && ports.contains("game")) << ports.dump();
  manager = Engine::GameObject::Create("net")->AddComponent<ClientManager>();
  manager->ipType = IpType::LocalTest;
  manager->port = ports["game"].get<int>();
  Engine::Player::RunFrames(1);
  // Empty means not answered yet, which keeps a refusal (false) apart from a wait that ran out;
  // both fail the comparison with true.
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
  // Exit code 2 marks a wrong command line; a start refused for its folder or settings ends with
  // 1, as the next test expects.
  EXPECT_EQ(program.Wait(std::chrono::seconds(20)), 2);
  EXPECT_EQ(program.Output().rfind("usage: korvel-devserver", 0), 0u) << "no ports line, only the usage";
}

TEST_F(DevServerProgramTest, AStartThatCannotServeIsRefusedSayingWhatToChange) {
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("korvel-devserver-program-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  const std::string missing = (folder / "no-such-folder").string();
  const std::string file = (folder / "a-file").string();
  // The temporary stream closes at the end of this statement, so the file is on disk before a
  // child looks at it.
  std::ofstream(file) << "not a folder";
  // Each row pairs the options added to the command line with the fragments that must all occur in
  // the refusal, in whatever order.
  const struct {
    std::vector<std::string> options;
    std::vector<std::string> said;
  } cases[] = {
      {{"--content-root", missing}, {missing, "not a folder"}},
      {{"--content-root", file}, {file, "not a folder"}},
      {{"--http-port", "0"}, {"\"aes.key\"", "--settings FILE", "KORVEL_SETTINGS", "KORVEL_AES_KEY"}},
      {{"--announcement-port", "0"}, {"\"aes.key\"", "--settings FILE", "KORVEL_AES_KEY"}},
  };
  for (const auto& item : cases) {
    std::vector<std::string> argv = {KORVEL_DEVSERVER};
    argv.insert(argv.end(), item.options.begin(), item.options.end());
    SCOPED_TRACE(argv.back());
    // The child gets its own values for these variables, so that a developer's environment cannot
    // decide the outcome.
    ChildProcess program(argv, {{"KORVEL_AES_KEY", ""}, {"KORVEL_AES_IV", ""}, {"KORVEL_SETTINGS", ""}});
    EXPECT_EQ(program.Wait(std::chrono::seconds(20)), 1);
    const std::string output = program.Output();
    EXPECT_EQ(output.rfind("korvel-devserver: ", 0), 0u) << "no ports line: " << output;
    for (const std::string& text : item.said) EXPECT_NE(output.find(text), std::string::npos) << output;
  }
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace Korvel::Runtime::Testing
