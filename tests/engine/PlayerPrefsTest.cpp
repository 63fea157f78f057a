#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "EngineFixture.h"
#include "korvel/engine/Application.h"
#include "korvel/engine/PlayerPrefs.h"

namespace {

using Korvel::Testing::EngineFixture;
using Engine::PlayerPrefs;

class PlayerPrefsTest : public EngineFixture {
 protected:
  void SetUp() override {
    EngineFixture::SetUp();
    folder = std::filesystem::temp_directory_path() / ("korvel-prefs-" + std::to_string(::getpid()) + "-" +
                                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    PlayerPrefs::SetStoragePath((folder / "prefs.json").string());
  }
  void TearDown() override {
    std::filesystem::remove_all(folder);
    EngineFixture::TearDown();
  }
  // Forget the cached table, as a new process would.
  static void Reopen() { PlayerPrefs::SetStoragePath(PlayerPrefs::StoragePath()); }

  std::filesystem::path folder;
};

TEST_F(PlayerPrefsTest, ValuesByKeyWithDefaults) {
  EXPECT_FALSE(PlayerPrefs::HasKey("downLoadSize"));
  EXPECT_EQ(PlayerPrefs::GetString("downLoadSize", "none"), "none");
  PlayerPrefs::SetString("downLoadSize", R"({"time":1,"downLoadSize":2})");
  PlayerPrefs::SetInt("count", 3);
  EXPECT_EQ(PlayerPrefs::GetString("downLoadSize"), R"({"time":1,"downLoadSize":2})");
  EXPECT_EQ(PlayerPrefs::GetInt("count"), 3);
  // Asking for text under a key that holds a number gives the default, not "3".
  EXPECT_EQ(PlayerPrefs::GetString("count", "text only"), "text only");
  PlayerPrefs::DeleteKey("count");
  Reopen();
  EXPECT_FALSE(PlayerPrefs::HasKey("count"));
  EXPECT_EQ(PlayerPrefs::GetString("downLoadSize"), R"({"time":1,"downLoadSize":2})");
}

TEST_F(PlayerPrefsTest, AValueWrittenSurvivesTheProcessBeingKilled) {
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child must not return from the test body, or it would go on running the remaining tests as
  // a second copy of the runner.
  if (child == 0) {
    PlayerPrefs::SetString("downLoadSize", "kept");
    ::kill(::getpid(), SIGKILL);  // no clean exit, no destructors
    ::_exit(1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  Reopen();
  EXPECT_EQ(PlayerPrefs::GetString("downLoadSize"), "kept");
}

TEST_F(PlayerPrefsTest, AKillInTheMiddleOfWritesLeavesAWholeTable) {
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(ready[0]);
    // A large value makes a write take long enough for the kill to have a fair chance of landing
    // inside one.
    const std::string padding(200'000, 'x');
    for (int i = 0;; ++i) {
      PlayerPrefs::SetString("value", std::to_string(i) + padding);
      char byte = 1;
      if (::write(ready[1], &byte, 1) != 1) ::_exit(1);
    }
  }
  ::close(ready[1]);
  // A byte arrives after SetString has returned, so five bytes mean that values 0 to 4 were
  // stored. With the parent's own write end closed, a child that dies early gives end of file here
  // instead of a hang.
  int written = 0;
  char byte = 0;
  while (written < 5 && ::read(ready[0], &byte, 1) == 1) ++written;
  ::kill(child, SIGKILL);  // most likely in the middle of the next write
  int status = 0;
  ::waitpid(child, &status, 0);
  ::close(ready[0]);
  ASSERT_EQ(written, 5);

  Reopen();
  const std::string value = PlayerPrefs::GetString("value");
  // The value is a number followed by the padding, so the count from the first 'x' to the end
  // shows whether the text was cut short.
  ASSERT_EQ(value.size() - value.find('x'), 200'000u);
  EXPECT_GE(std::stoi(value.substr(0, value.find('x'))), 4);
  EXPECT_TRUE(Messages(Engine::LogType::Warning).empty());
}

TEST_F(PlayerPrefsTest, AnUnreadableFileIsLoggedAndReadAsEmpty) {
  std::ofstream(folder / "prefs.json") << "{ torn";
  Reopen();
  EXPECT_FALSE(PlayerPrefs::HasKey("anything"));
  EXPECT_EQ(Messages(Engine::LogType::Warning).size(), 1u);
  PlayerPrefs::SetString("after", "ok");
  Reopen();
  EXPECT_EQ(PlayerPrefs::GetString("after"), "ok");
}

TEST_F(PlayerPrefsTest, AFileNestedTooDeepIsLoggedAndReadAsEmpty) {
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  std::ofstream(folder / "prefs.json") << R"({"kept": "no", "deep": )" << deep << "}";
  Reopen();
  EXPECT_FALSE(PlayerPrefs::HasKey("kept"));
  ASSERT_EQ(Messages(Engine::LogType::Warning).size(), 1u);
  EXPECT_NE(Messages(Engine::LogType::Warning)[0].find("nested more than"), std::string::npos);
  PlayerPrefs::SetString("after", "ok");
  Reopen();
  EXPECT_EQ(PlayerPrefs::GetString("after"), "ok");
}

TEST_F(PlayerPrefsTest, TheDataFolderAndThePreferencesArePrivateWhateverTheUmask) {
  auto mode = [](const std::filesystem::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
  };
  for (mode_t mask : {mode_t{0}, mode_t{022}}) {
    SCOPED_TRACE(mask);
    const auto data = folder / ("data-" + std::to_string(mask)) / "device";
    const mode_t previous = ::umask(mask);
    Engine::Application::SetPersistentDataPath(data.string());
    (void)Engine::Application::persistentDataPath();
    PlayerPrefs::SetStoragePath((data.parent_path() / "prefs" / "prefs.json").string());
    PlayerPrefs::SetString("downLoadSize", "{}");
    ::umask(previous);
    EXPECT_EQ(mode(data.parent_path()), 0700u);
    EXPECT_EQ(mode(data), 0700u);
    EXPECT_EQ(mode(data.parent_path() / "prefs"), 0700u);
    EXPECT_EQ(mode(data.parent_path() / "prefs" / "prefs.json"), 0600u);
  }
  Engine::Application::SetPersistentDataPath({});  // the default again, made only when it is used
}

}  // namespace
