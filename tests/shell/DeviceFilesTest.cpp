// What the shell does with the files of the device and the files its options name when they are
// not what they should be, and with a second shell on the same device folder: every run ends by
// itself, with the cause said once.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "BootFixture.h"

namespace ShellTest {
namespace {

constexpr const char* kQuestion = "有新版本需要更新!";

void MakeFifo(const fs::path& path) {
  std::error_code ignored;
  fs::remove(path, ignored);
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << path;
}

using DeviceFilesTest = BootTest;

// A FIFO waits in open() for a writer, where no signal and no time limit reach the shell.
TEST_F(DeviceFilesTest, AFifoNamedByAnOptionIsAClearErrorAtOnce) {
  BootSetup setup;
  StartShell(setup, {"--yes"});
  ASSERT_TRUE(Expect("GameEntry: first frame"));
  ASSERT_TRUE(shell_->Wait(30s).has_value());
  for (const char* option : {"--settings", "--device", "--channel", "--scene"}) {
    SCOPED_TRACE(option);
    const fs::path fifo = folder_ / "fifo.json";
    MakeFifo(fifo);
    std::vector<std::string> argv = ShellCommand();
    auto named = std::find(argv.begin(), argv.end(), option);
    if (named == argv.end()) {
      argv.insert(argv.end(), {option, fifo.string()});
    } else {
      named[1] = fifo.string();
    }
    ChildProcess shell(argv);
    const auto status = shell.Wait(20s);
    ASSERT_TRUE(status.has_value()) << "the shell hung on the FIFO:\n" << shell.Output();
    EXPECT_EQ(*status, 1) << shell.Output();
    EXPECT_NE(shell.Output().find(fifo.string() + ": it is a FIFO, not a regular file"), std::string::npos)
        << shell.Output();
  }
}

// The device's own files: a FIFO in place of one counts as missing, and the boot repairs it.
TEST_F(DeviceFilesTest, AFifoInPlaceOfADeviceFileCountsAsMissing) {
  BootSetup setup;
  StartShell(setup, {"--yes"});
  ASSERT_TRUE(Expect("GameEntry: first frame"));
  ASSERT_TRUE(shell_->Wait(30s).has_value());
  struct Case {
    const char* file;
    const char* said;  // in the log, when the start says what it repaired
    bool download;     // the index goes too, so that the boot downloads and stores its record
  };
  for (const auto& [file, said, download] :
       {Case{"content/DefaultPackage/index", "", false},
        Case{"content/DefaultPackage/manifests/DefaultPackage.installed",
             "DefaultPackage.installed, cannot be read (it is not a regular file)", false},
        Case{"content/DefaultPackage/files/Code/Korvel.Game.dll.bytes", "", false},
        Case{"prefs.json", "prefs.json cannot be read (cannot read the stored preferences", true}}) {
    SCOPED_TRACE(file);
    const fs::path path = folder_ / "device" / file;
    ASSERT_TRUE(fs::is_regular_file(path)) << "the first boot wrote it";
    MakeFifo(path);
    if (download) fs::remove(folder_ / "device" / "content" / "DefaultPackage" / "index");
    ChildProcess shell(ShellCommand({"--yes"}));
    const auto status = shell.Wait(30s);
    ASSERT_TRUE(status.has_value()) << "the shell hung:\n" << shell.Output();
    EXPECT_EQ(*status, 0) << shell.Output();
    EXPECT_NE(shell.Output().find("GameEntry: first frame"), std::string::npos) << shell.Output();
    EXPECT_NE(shell.Output().find(said), std::string::npos) << shell.Output();
    EXPECT_TRUE(fs::is_regular_file(path)) << "the boot put a file in its place";
  }
}

TEST_F(DeviceFilesTest, ASecondShellOnTheSameDeviceFolderEndsWithAClearError) {
  BootSetup setup;
  StartShell(setup);  // without --yes the first one waits at the content question
  ASSERT_TRUE(Expect(kQuestion));

  ChildProcess second(ShellCommand({"--yes"}));
  const auto status = second.Wait(20s);
  ASSERT_TRUE(status.has_value()) << second.Output();
  EXPECT_EQ(*status, 1) << second.Output();
  EXPECT_NE(second.Output().find("korvel-shell: the device folder " + (folder_ / "device").string() +
                                 " is in use by another process"),
            std::string::npos)
      << second.Output();
  EXPECT_EQ(second.Output().find(kQuestion), std::string::npos) << "it stopped before the start scene";

  // The first one goes on undisturbed.
  shell_->Write("2");  // download
  ASSERT_TRUE(Expect("GameEntry: first frame"));
  ExpectExit(0);
  EXPECT_EQ(Count("下载出错"), 0u) << shell_->Output();
}

}  // namespace
}  // namespace ShellTest
