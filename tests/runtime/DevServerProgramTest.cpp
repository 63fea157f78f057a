// The korvel-devserver program with its game service, as the demo starts it: the bound ports on
// the first line of output, then a WebSocket endpoint the runtime connects to.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "ConnectionFixture.h"

extern char** environ;

namespace Korvel::Runtime::Testing {
namespace {

class DevServerProgram {
 public:
  explicit DevServerProgram(std::vector<std::string> args) {
    int fds[2];
    if (pipe(fds) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    args.insert(args.begin(), KORVEL_DEVSERVER);
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, KORVEL_DEVSERVER, &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    output_ = fdopen(fds[0], "r");
  }
  ~DevServerProgram() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      waitpid(pid_, &status, 0);
    }
    if (output_ != nullptr) fclose(output_);
  }
  std::string FirstLine() {
    char line[512] = {};
    if (output_ == nullptr || fgets(line, sizeof line, output_) == nullptr) return {};
    return line;
  }

 private:
  pid_t pid_ = -1;
  FILE* output_ = nullptr;
};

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
  DevServerProgram program({"--game-port", "0"});
  const nlohmann::json ports = nlohmann::json::parse(program.FirstLine(), nullptr, false);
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
  DevServerProgram program({});
  EXPECT_EQ(program.FirstLine(), "");
}

}  // namespace
}  // namespace Korvel::Runtime::Testing
