/*
 * Checks the logging facade, the sink that forwards to the engine log, and the in-scene console
 * that collects engine log lines. Log sends each formatted message to a single process-wide sink,
 * so the fixture removes it after every test. The console is reached through Instance and gets its
 * lines from Engine::Debug, not from Log.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "EngineFixture.h"
#include "korvel/console/Log.h"
#include "korvel/console/LogConsole.h"
#include "korvel/engine/GameObject.h"
#include "korvel/engine/SceneManager.h"

namespace {

using Korvel::Testing::EngineFixture;
using Console::Log;
using Console::LogLevel;

// Stores level and text together, so one comparison covers both the order and the filtering of
// messages.
struct Capture : Console::LogSink {
  void Write(LogLevel level, const std::string& message) override { lines.emplace_back(level, message); }
  std::vector<std::pair<LogLevel, std::string>> lines;
};

class ConsoleTest : public EngineFixture {
 protected:
  void TearDown() override {
    // Drops the sink before the engine is torn down, so that nothing is forwarded to an engine
    // that is going away.
    Log::SetSink(nullptr);
    EngineFixture::TearDown();
  }
};

TEST_F(ConsoleTest, TheFacadeWritesNothingWithoutASinkAndNeverWritesDebug) {
  // These two calls have no sink to go to; they must do nothing and must not be delivered later,
  // when one is set.
  Log::Info("lost {0}", 1);
  Log::Error("加密失败", std::runtime_error("bad key"));
  auto capture = std::make_shared<Capture>();
  Log::SetSink(capture);
  Log::Debug("mscorlib.dll");
  Log::Info("loaded {0} of {1}", 2, std::string("three"));
  Log::Error("加密失败", std::runtime_error("bad key"));  // no placeholder: the error's text does not appear
  // Arguments are formatted by type: a boolean is written True, while 2.5 keeps its short form.
  Log::Warning("{0} {1}", true, 2.5);
  // A lone brace is not a placeholder. The message is kept as it is and the argument is appended
  // after it, giving "broken { 7".
  Log::Fatal("broken {", 7);
  EXPECT_EQ(capture->lines, (std::vector<std::pair<LogLevel, std::string>>{{LogLevel::Info, "loaded 2 of three"},
                                                                           {LogLevel::Error, "加密失败"},
                                                                           {LogLevel::Warning, "True 2.5"},
                                                                           {LogLevel::Fatal, "broken { 7"}}));
}

TEST_F(ConsoleTest, TheEngineSinkWritesToTheEngineLog) {
  Log::SetSink(std::make_shared<Console::EngineLogSink>());
  Log::Warning("careful");
  // The engine log receives Fatal as an Error entry.
  Log::Fatal("gone");
  EXPECT_EQ(Messages(Engine::LogType::Warning), (std::vector<std::string>{"careful"}));
  EXPECT_EQ(Messages(Engine::LogType::Error), (std::vector<std::string>{"gone"}));
}

TEST_F(ConsoleTest, TheConsoleExistsOnlyInASceneThatHasOneAndKeepsLogLines) {
  EXPECT_EQ(Console::LogConsole::Instance(), nullptr);
  // The scene sets the console's capacity to 2 and leaves its object inactive, which the next
  // checks rely on.
  Engine::SceneManager::LoadSceneFromJson("start", nlohmann::json::parse(R"({"objects": [
    {"name": "Console", "active": false, "components": [{"type": "LogConsole", "fields": {"capacity": 2}}]}]})"));
  auto console = Console::LogConsole::Instance();
  ASSERT_NE(console, nullptr);  // found while inactive too
  console->gameObject()->SetActive(true);

  std::vector<bool> changes;
  console->onPopupChanged += [&](bool on) { changes.push_back(on); };
  EXPECT_FALSE(console->popupEnabled());
  console->SetPopupEnabled(true);
  // Setting the same value again raises no event, hence the single entry in changes.
  console->SetPopupEnabled(true);
  EXPECT_TRUE(console->popupEnabled());
  EXPECT_EQ(changes, (std::vector<bool>{true}));

  // Three lines against a capacity of 2: the oldest, "one", is dropped, leaving "two" in front and
  // "three" at the back.
  Engine::Debug::Log("one");
  Engine::Debug::LogWarning("two");
  Engine::Debug::LogError("three");
  ASSERT_EQ(console->entries().size(), 2u);
  EXPECT_EQ(console->entries().front().message, "two");
  EXPECT_EQ(console->entries().back().type, Engine::LogType::Error);

  // Instance forgets the console at once, but the local handle stays usable, so its entries can
  // still be inspected.
  Engine::Object::DestroyImmediate(console->gameObject());
  EXPECT_EQ(Console::LogConsole::Instance(), nullptr);
  Engine::Debug::Log("after");  // the destroyed console no longer listens
  EXPECT_EQ(console->entries().back().message, "three");
}

}  // namespace
