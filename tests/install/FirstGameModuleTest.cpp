// A game module of one's own, built as docs/first-game-module.md says: the project installed into
// a prefix of the test's own, the page's quick-start files (taken from the page itself) built out
// of the tree with find_package(Korvel CONFIG), published with the installed korvel-pack, and
// booted by the installed korvel-shell against the installed korvel-devserver with the page's
// settings file.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "korvel/common/Json.h"

namespace {

using Korvel::Testing::ChildProcess;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void WriteText(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

std::string Trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  return text;
}

/// The fenced blocks of a page that follow a "<!-- file: NAME -->" line, by name.
std::map<std::string, std::string> FilesOfPage(const std::string& page) {
  const std::string marker = "<!-- file: ";
  std::map<std::string, std::string> files;
  for (std::size_t at = page.find(marker); at != std::string::npos; at = page.find(marker, at + 1)) {
    const std::size_t nameEnd = page.find(" -->", at);
    const std::string name = page.substr(at + marker.size(), nameEnd - at - marker.size());
    const std::size_t fence = page.find("```", nameEnd);
    const std::size_t bodyStart = page.find('\n', fence) + 1;
    const std::size_t bodyEnd = page.find("\n```", bodyStart);
    if (nameEnd == std::string::npos || fence == std::string::npos || bodyEnd == std::string::npos) break;
    files[name] = page.substr(bodyStart, bodyEnd + 1 - bodyStart);
  }
  return files;
}

std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

std::string RandomBase64(std::size_t bytes) {
  static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::random_device device;
  std::vector<unsigned char> raw(bytes);
  for (auto& b : raw) b = static_cast<unsigned char>(device());
  std::string out;
  for (std::size_t i = 0; i < raw.size(); i += 3) {
    unsigned value = raw[i] << 16;
    if (i + 1 < raw.size()) value |= raw[i + 1] << 8;
    if (i + 2 < raw.size()) value |= raw[i + 2];
    out += alphabet[(value >> 18) & 63];
    out += alphabet[(value >> 12) & 63];
    out += i + 1 < raw.size() ? alphabet[(value >> 6) & 63] : '=';
    out += i + 2 < raw.size() ? alphabet[value & 63] : '=';
  }
  return out;
}

/// Runs a program to its end within `limit`; true when it exits with status 0.
::testing::AssertionResult Runs(const std::vector<std::string>& argv, std::chrono::seconds limit = 120s) {
  ChildProcess child(argv);
  auto status = child.Wait(limit);
  if (status && *status == 0) return ::testing::AssertionSuccess();
  std::string command;
  for (const auto& arg : argv) command += (command.empty() ? "" : " ") + arg;
  return ::testing::AssertionFailure() << command << (status ? " exited with " + std::to_string(*status) : " timed out")
                                       << ":\n"
                                       << child.Output();
}

TEST(FirstGameModule, BuildsOutOfTheTreeAgainstTheInstalledPackageAndBoots) {
  const fs::path work = KORVEL_WORK_FOLDER;
  const fs::path prefix = work / "prefix";
  const fs::path module = work / "hello-game";
  fs::remove_all(work);
  fs::create_directories(work);

  // 1. Install, as a module author would.
  ASSERT_TRUE(Runs({KORVEL_CMAKE, "--install", KORVEL_BUILD_FOLDER, "--prefix", prefix.string(), "--strip"}));
  for (const char* program : {"korvel-shell", "korvel-devserver", "korvel-pack"}) {
    ASSERT_TRUE(fs::exists(prefix / "bin" / program)) << program;
  }
  // Every built-in resource of the build folder, where the installed shell looks for them.
  for (const auto& resource : fs::directory_iterator(KORVEL_BUILD_RESOURCES)) {
    EXPECT_TRUE(fs::exists(prefix / "share" / "korvel" / "resources" / resource.path().filename()))
        << resource.path().filename() << " is not installed";
  }

  // 2. The page's quick-start files, built out of the tree against the prefix.
  const std::map<std::string, std::string> files = FilesOfPage(ReadText(KORVEL_FIRST_MODULE_PAGE));
  for (const char* name : {"CMakeLists.txt", "HelloGame.cpp", "GameEntry.prefab", "deploy.json"}) {
    ASSERT_EQ(files.count(name), 1u) << "docs/first-game-module.md has no block for " << name;
  }
  for (const char* name : {"CMakeLists.txt", "HelloGame.cpp", "GameEntry.prefab"})
    WriteText(module / name, files.at(name));
  std::vector<std::string> configure = {KORVEL_CMAKE,
                                        "-S",
                                        module.string(),
                                        "-B",
                                        (module / "build").string(),
                                        "-G",
                                        "Ninja",
                                        "-DCMAKE_PREFIX_PATH=" + prefix.string(),
                                        "-DCMAKE_MAKE_PROGRAM=" KORVEL_MAKE_PROGRAM,
                                        "-DCMAKE_CXX_COMPILER=" KORVEL_CXX_COMPILER,
                                        "-DCMAKE_BUILD_TYPE=" KORVEL_BUILD_TYPE,
                                        "-DCMAKE_CXX_FLAGS=" KORVEL_MODULE_FLAGS};
  if (std::string(KORVEL_CXX_COMPILER_LAUNCHER).size() > 0) {
    configure.push_back("-DCMAKE_CXX_COMPILER_LAUNCHER=" KORVEL_CXX_COMPILER_LAUNCHER);
  }
  ASSERT_TRUE(Runs(configure));
  ASSERT_TRUE(Runs({KORVEL_CMAKE, "--build", (module / "build").string()}, 600s));
  const fs::path source = module / "build" / "package-source";
  for (const char* file : {"Code/Korvel.Game.dll.bytes", "Code/mscorlib.dll.bytes", "Code/System.dll.bytes",
                           "Code/System.Core.dll.bytes", "Prefabs/GameEntry.prefab"}) {
    EXPECT_TRUE(fs::is_regular_file(source / file)) << file << " is missing from the package source";
  }

  // 3. Published with the installed korvel-pack.
  const fs::path pack = prefix / "bin" / "korvel-pack";
  ASSERT_TRUE(Runs({pack.string(), "keygen", "--private-key", (work / "publisher.pem").string(), "--public-key",
                    (work / "publisher.pub").string()}));
  ASSERT_TRUE(Runs({pack.string(), "build", "--source", source.string(), "--output", (work / "cdn").string(), "--key",
                    (work / "publisher.pem").string(), "--version", "1"}));

  // 4. Booted by the installed shell against the installed devserver, with the page's settings.
  const std::string aesKey = RandomBase64(32);
  const std::string aesIv = RandomBase64(16);
  WriteText(work / "server.json", nlohmann::json({{"aes.key", aesKey}, {"aes.iv", aesIv}}).dump());
  ChildProcess devserver({(prefix / "bin" / "korvel-devserver").string(), "--settings", (work / "server.json").string(),
                          "--content-root", (work / "cdn").string(), "--game-port", "0", "--http-port", "0"});
  auto line = devserver.FirstLine(20s);
  ASSERT_TRUE(line.has_value()) << devserver.Output();
  const nlohmann::json ports = nlohmann::json::parse(*line);

  std::string deploy = files.at("deploy.json");
  for (const auto& [placeholder, port] : {std::pair{"CONTENT_MAIN", "content_main"},
                                          {"CONTENT_FALLBACK", "content_fallback"},
                                          {"GAME", "game"},
                                          {"HTTP", "http"}}) {
    deploy = ReplaceAll(deploy, placeholder, std::to_string(ports.at(port).get<int>()));
  }
  deploy = ReplaceAll(deploy, "PUBLISHER_KEY", Trimmed(ReadText(work / "publisher.pub")));
  deploy = ReplaceAll(deploy, "AES_KEY", aesKey);
  deploy = ReplaceAll(deploy, "AES_IV", aesIv);
  ASSERT_FALSE(nlohmann::json::parse(deploy, nullptr, false).is_discarded()) << "not JSON once filled in:\n" << deploy;
  WriteText(work / "deploy.json", deploy);
  WriteText(work / "device.json",
            nlohmann::json({{"versionCode", 1}, {"internetReachable", true}, {"dataPath", (work / "device").string()}})
                .dump());

  ChildProcess shell({(prefix / "bin" / "korvel-shell").string(), "--settings", (work / "deploy.json").string(),
                      "--device", (work / "device.json").string(), "--yes", "--fps", "0", "--time-limit", "60"});
  auto status = shell.Wait(120s);
  ASSERT_TRUE(status.has_value()) << shell.Output();
  EXPECT_EQ(*status, 0) << shell.Output();
  EXPECT_NE(shell.Output().find("HelloGame: connected"), std::string::npos) << shell.Output();
  EXPECT_NE(shell.Output().find("HelloGame: the server says hello"), std::string::npos) << shell.Output();
}

}  // namespace
