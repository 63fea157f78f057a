// A game module of one's own, built as docs/first-game-module.md says, by running the page: its
// install line into a prefix of the test's own, its quick-start files, and its shell lines as they
// stand (build out of the tree with find_package(Korvel CONFIG), key pair, signed package, loopback
// servers, settings, the shell's boot, the servers stopped). The page's lists are held to what they
// describe: its targets to the install's exported ones, its fault kinds to the devserver's help.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "korvel/common/Json.h"

namespace {

using Korvel::Testing::ChildProcess;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Binary mode keeps line endings as they are. A file that can't be opened gives an empty string
// and no error; for the page, that shows up later as a missing block.
std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Creates the missing parent folders first, because opening a stream does not, and replaces a file
// that already exists.
void WriteText(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

const std::string& Page() {
  static const std::string page = ReadText(KORVEL_FIRST_MODULE_PAGE);
  return page;
}

/// The fenced blocks of the page that follow a "<!-- KIND: NAME -->" line, by name.
std::map<std::string, std::string> BlocksOfPage(const std::string& kind) {
  const std::string& page = Page();
  const std::string marker = "<!-- " + kind + ": ";
  std::map<std::string, std::string> blocks;
  for (std::size_t at = page.find(marker); at != std::string::npos; at = page.find(marker, at + 1)) {
    const std::size_t nameEnd = page.find(" -->", at);
    const std::size_t fence = page.find("```", nameEnd);
    if (nameEnd == std::string::npos || fence == std::string::npos) break;
    const std::size_t bodyStart = page.find('\n', fence) + 1;
    const std::size_t bodyEnd = page.find("\n```", bodyStart);
    if (bodyEnd == std::string::npos) break;
    blocks[page.substr(at + marker.size(), nameEnd - at - marker.size())] =
        page.substr(bodyStart, bodyEnd + 1 - bodyStart);
  }
  return blocks;
}

/// The page's text under "## `heading`", up to the next heading of that level.
std::string SectionOfPage(const std::string& heading) {
  const std::string& page = Page();
  const std::size_t start = page.find("\n## " + heading + "\n");
  if (start == std::string::npos) return {};
  const std::size_t end = page.find("\n## ", start + 1);
  return page.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

/// The `quoted` words of `text`.
std::set<std::string> Backticked(const std::string& text) {
  std::set<std::string> words;
  for (std::size_t open = text.find('`'); open != std::string::npos;) {
    const std::size_t close = text.find('`', open + 1);
    if (close == std::string::npos) break;
    if (close > open + 1) words.insert(text.substr(open + 1, close - open - 1));
    open = text.find('`', close + 1);
  }
  return words;
}

/// The first cells of the table rows of `text` that name something in backticks.
std::set<std::string> FirstCells(const std::string& text) {
  std::set<std::string> names;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("| `", 0) != 0) continue;
    const std::set<std::string> cell = Backticked(line.substr(0, line.find('|', 1)));
    names.insert(cell.begin(), cell.end());
  }
  return names;
}

::testing::AssertionResult Ended(ChildProcess& child, const std::string& what, std::chrono::seconds limit) {
  auto status = child.Wait(limit);
  if (status && *status == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << what << (status ? " exited with " + std::to_string(*status) : " timed out")
                                       << ":\n"
                                       << child.Output();
}

/// What a reader's shell would run the page's lines with: their own home, a usual umask, and the
/// build's tools and compiler settings, which a project's first configure takes from the
/// environment.
std::map<std::string, std::string> ReaderEnvironment(const fs::path& home) {
  const char* path = std::getenv("PATH");
  std::map<std::string, std::string> environment = {
      {"HOME", home.string()},
      {"PATH", fs::path(KORVEL_CMAKE).parent_path().string() + ":" +
                   fs::path(KORVEL_MAKE_PROGRAM).parent_path().string() + ":" + (path ? path : "/usr/bin:/bin")},
      {"CXX", KORVEL_CXX_COMPILER},
      {"CXXFLAGS", KORVEL_MODULE_FLAGS},
      {"CMAKE_BUILD_TYPE", KORVEL_BUILD_TYPE}};
  if (std::string(KORVEL_CXX_COMPILER_LAUNCHER).size() > 0) {
    environment["CMAKE_CXX_COMPILER_LAUNCHER"] = KORVEL_CXX_COMPILER_LAUNCHER;
  }
  return environment;
}

/// Runs the page's shell step `name` in `folder` as a reader would paste it into bash (stopping at
/// the first failing line), within `limit`. Whatever it leaves running in the background is named
/// in the output ("left running:") and stopped.
std::unique_ptr<ChildProcess> RunStep(const std::string& name, const fs::path& folder, const fs::path& home,
                                      std::chrono::seconds limit) {
  const auto steps = BlocksOfPage("step");
  EXPECT_EQ(steps.count(name), 1u) << "docs/first-game-module.md has no step " << name;
  const fs::path script = folder.parent_path() / (name + ".sh");
  WriteText(script, "set -euo pipefail\numask 022\ncd '" + folder.string() +
                        "'\n"
                        "trap 'left=$(jobs -p); if [ -n \"$left\" ]; then echo \"left running: $left\"; kill $left; "
                        "fi' EXIT\n" +
                        (steps.count(name) ? steps.at(name) : std::string("false\n")));
  // timeout stops the whole process group, the background servers too, when the limit passes.
  auto child =
      std::make_unique<ChildProcess>(std::vector<std::string>{"/usr/bin/env", "timeout", "-k", "10",
                                                              std::to_string(limit.count()), "bash", script.string()},
                                     ReaderEnvironment(home));
  (void)child->Wait(limit + 30s);
  return child;
}

/// Installs the build as the page's install step does, from a source root whose build/debug is
/// this build, into `home`/korvel. The prefix, or empty when the install failed.
fs::path InstallAsThePageSays(const fs::path& work) {
  const fs::path root = work / "source-root";
  fs::create_directories(root / "build");
  fs::create_symlink(KORVEL_BUILD_FOLDER, root / "build" / "debug");
  auto install = RunStep("install", root, work, 300s);
  EXPECT_TRUE(Ended(*install, "the install step", 300s));
  const fs::path prefix = work / "korvel";
  for (const char* program : {"korvel-shell", "korvel-devserver", "korvel-pack"}) {
    EXPECT_TRUE(fs::exists(prefix / "bin" / program)) << program;
  }
  // Every built-in resource of the build folder, where the installed shell looks for them.
  for (const auto& resource : fs::directory_iterator(KORVEL_BUILD_RESOURCES)) {
    EXPECT_TRUE(fs::exists(prefix / "share" / "korvel" / "resources" / resource.path().filename()))
        << resource.path().filename() << " is not installed";
  }
  return ::testing::Test::HasFailure() ? fs::path() : prefix;
}

fs::path FreshWorkFolder() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  const fs::path work = fs::path(KORVEL_WORK_FOLDER) / info->name();
  fs::remove_all(work);
  fs::create_directories(work);
  return work;
}

unsigned Mode(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 0777u : 01000u;
}

TEST(FirstGameModule, BuildsOutOfTheTreeAgainstTheInstalledPackageAndBoots) {
  const fs::path work = FreshWorkFolder();
  const fs::path module = work / "hello-game";
  ASSERT_FALSE(InstallAsThePageSays(work).empty());

  const auto files = BlocksOfPage("file");
  for (const char* name : {"CMakeLists.txt", "HelloGame.cpp", "GameEntry.prefab"}) {
    ASSERT_EQ(files.count(name), 1u) << "docs/first-game-module.md has no block for " << name;
    WriteText(module / name, files.at(name));
  }

  // The page's lines, as they stand: build, key pair, package, servers, settings, boot, stop.
  auto first = RunStep("boot", module, work, 600s);
  ASSERT_TRUE(Ended(*first, "the boot step", 0s));
  const std::string output = first->Output();
  EXPECT_NE(output.find("HelloGame: connected"), std::string::npos) << output;
  EXPECT_NE(output.find("HelloGame: the server says hello"), std::string::npos) << output;
  EXPECT_EQ(output.find("left running:"), std::string::npos) << "the page leaves its servers running:\n" << output;
  const fs::path source = module / "build" / "package-source";
  for (const char* file : {"Code/Korvel.Game.dll.bytes", "Code/mscorlib.dll.bytes", "Code/System.dll.bytes",
                           "Code/System.Core.dll.bytes", "Prefabs/GameEntry.prefab"}) {
    EXPECT_TRUE(fs::is_regular_file(source / file)) << file << " is missing from the package source";
  }

  // What holds a secret is the reader's alone, whatever their umask.
  const std::pair<const char*, unsigned> secrets[] = {
      {"keys", 0700u}, {"keys/publisher.pem", 0600u}, {"server.json", 0600u}, {"deploy.json", 0600u}};
  for (const auto& [file, mode] : secrets) {
    EXPECT_EQ(Mode(module / file), mode) << file << std::oct << " has mode " << Mode(module / file);
  }

  // The settings it wrote are JSON with every key the page's settings table names, and no other.
  const nlohmann::json deploy = nlohmann::json::parse(ReadText(module / "deploy.json"), nullptr, false);
  ASSERT_TRUE(deploy.is_object()) << ReadText(module / "deploy.json");
  std::set<std::string> written;
  for (const auto& [key, value] : deploy.items()) written.insert(key);
  std::set<std::string> documented;
  for (const std::string& cell : FirstCells(SectionOfPage("Deployment settings"))) documented.insert(cell);
  EXPECT_EQ(written, documented);

  // Run again, as the page says one may: the key pair is kept and nothing is downloaded.
  auto second = RunStep("boot", module, work, 180s);
  ASSERT_TRUE(Ended(*second, "the boot step, run again", 0s));
  EXPECT_NE(second->Output().find("没有资源更新"), std::string::npos) << second->Output();
  EXPECT_NE(second->Output().find("HelloGame: the server says hello"), std::string::npos) << second->Output();
}

TEST(FirstGameModule, ItsTargetListIsWhatTheInstallExports) {
  const fs::path prefix = InstallAsThePageSays(FreshWorkFolder());
  ASSERT_FALSE(prefix.empty());
  std::set<std::string> exported;
  for (const auto& entry : fs::recursive_directory_iterator(prefix)) {
    if (entry.path().filename() != "KorvelTargets.cmake") continue;
    const std::string text = ReadText(entry.path());
    // Each imported target is declared as "add_library(Korvel::Name ..." or "add_executable(Korvel::Name ...".
    for (const std::string declaration : {"add_library(", "add_executable("}) {
      for (std::size_t at = text.find(declaration + "Korvel::"); at != std::string::npos;
           at = text.find(declaration + "Korvel::", at + 1)) {
        const std::size_t name = at + declaration.size();
        exported.insert(text.substr(name, text.find_first_of(" )", name) - name));
      }
    }
  }
  ASSERT_FALSE(exported.empty()) << "no KorvelTargets.cmake under " << prefix;
  EXPECT_EQ(FirstCells(SectionOfPage("Install Korvel")), exported);
}

/// The kinds that `help` lists after "KIND is" in the part that begins with `part`: "KIND is a, b
/// or c", which may go on over the next line.
std::set<std::string> KindsInHelp(const std::string& help, const std::string& part) {
  std::set<std::string> kinds;
  const std::size_t start = help.find(part);
  const std::size_t list = start == std::string::npos ? start : help.find("KIND is ", start);
  if (list == std::string::npos) return kinds;
  std::istringstream words(help.substr(list + 8));
  bool last = false;  // the word after "or" ends the list
  for (std::string word; !last && words >> word;) {
    if (word == "or") {
      last = true;
      words >> word;
    }
    while (!word.empty() && (word.back() == ',' || word.back() == ';')) word.pop_back();
    kinds.insert(word);
  }
  return kinds;
}

/// The `kinds` the page lists on its line "- `title`: ...".
std::set<std::string> KindsOnPage(const std::string& title) {
  const std::string devserver = SectionOfPage("The devserver");
  const std::size_t line = devserver.find("\n- " + title + ": ");
  if (line == std::string::npos) return {};
  const std::size_t end = devserver.find("\n- ", line + 1);
  const std::string text = devserver.substr(line, end == std::string::npos ? std::string::npos : end - line);
  return Backticked(text.substr(0, text.find('(')));
}

TEST(FirstGameModule, ItsFaultKindsAreTheDevserversHelp) {
  ChildProcess devserver({KORVEL_DEVSERVER, "--help"});
  ASSERT_TRUE(Ended(devserver, "korvel-devserver --help", 30s));
  const std::string help = devserver.Output();
  const struct {
    const char* helpPart;
    const char* pageLine;
  } lists[] = {{"content:", "Content fault kinds"}, {"http:", "Version fault kinds"}};
  for (const auto& list : lists) {
    SCOPED_TRACE(list.pageLine);
    const std::set<std::string> inHelp = KindsInHelp(help, list.helpPart);
    EXPECT_FALSE(inHelp.empty()) << help;
    EXPECT_EQ(KindsOnPage(list.pageLine), inHelp) << help;
  }
}

}  // namespace
