#pragma once

// The whole boot against korvel-devserver: a signed content package published into a folder of
// the test's own, the devserver on ephemeral loopback ports, and korvel-shell run as the device
// would run it, with keys typed into its standard input.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "HttpTestServer.h"
#include "korvel/common/Json.h"

namespace ShellTest {

using Korvel::Testing::ChildProcess;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline std::string RandomBase64(std::size_t bytes) {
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

inline void WriteText(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

inline std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

/// Runs a program to its end (bounded); its output, or a failure.
inline std::string RunToEnd(const std::vector<std::string>& argv) {
  ChildProcess child(argv);
  auto status = child.Wait(60s);
  EXPECT_TRUE(status.has_value() && *status == 0) << argv[0] << " " << argv[1] << ":\n" << child.Output();
  return child.Output();
}

/// What a boot test may change: the devserver's options, the device and channel settings, the
/// package and the scene fields.
struct BootSetup {
  std::vector<std::string> devserverOptions;
  int versionCode = 1;
  int requiredVersion = 1;
  nlohmann::json channel = nlohmann::json::object();
  nlohmann::json launcherFields = nlohmann::json::object();
  /// Publish the package from this folder (default: the sample game's).
  fs::path packageSource;
  bool devserverRunning = true;
  /// Publish with another publisher's key than the one the device trusts.
  bool foreignSigner = false;
  /// Runs once the devserver is up, before the shell starts (control requests).
  std::function<void(const nlohmann::json& ports)> beforeShell;
  /// Runs the shell on a terminal, as a user would: failure dialogs then wait for the player.
  bool onTerminal = false;
  /// Deployment settings left out of the shell's settings file.
  std::vector<std::string> withoutSettings;
  /// More deployment settings for the shell.
  nlohmann::json settings = nlohmann::json::object();
  /// When set, the version check is answered with this body (HTTP 200) by a server of the test's
  /// own instead of the devserver.
  std::optional<std::string> versionReply;
};

class BootTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    suiteFolder_ = fs::temp_directory_path() / ("korvel-shell-tests-" + std::to_string(::getpid()));
    fs::create_directories(suiteFolder_);
    RunToEnd({KORVEL_PACK_PATH, "keygen", "--private-key", (suiteFolder_ / "publisher.pem").string(), "--public-key",
              (suiteFolder_ / "publisher.pub").string()});
    publisherKey_ = ReadText(suiteFolder_ / "publisher.pub");
    while (!publisherKey_.empty() && (publisherKey_.back() == '\n' || publisherKey_.back() == '\r'))
      publisherKey_.pop_back();
  }
  static void TearDownTestSuite() {
    std::error_code ignored;
    fs::remove_all(suiteFolder_, ignored);
  }

  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    folder_ = suiteFolder_ / (std::string(info->test_suite_name()) + "." + info->name());
    fs::remove_all(folder_);
    fs::create_directories(folder_ / "device");
    aesKey_ = RandomBase64(32);
    aesIv_ = RandomBase64(16);
  }

  /// Publishes `source` signed with the suite's key into a content folder of this test, as "v1",
  /// then "v2", ... (a version is never published again with other files).
  fs::path Publish(const fs::path& source, bool foreignSigner = false) {
    fs::path output = folder_ / "cdn";
    fs::path key = suiteFolder_ / "publisher.pem";
    if (foreignSigner) {
      key = folder_ / "foreign.pem";
      RunToEnd({KORVEL_PACK_PATH, "keygen", "--private-key", key.string(), "--public-key",
                (folder_ / "foreign.pub").string()});
    }
    RunToEnd({KORVEL_PACK_PATH, "build", "--source", source.string(), "--output", output.string(), "--key",
              key.string(), "--version", "v" + std::to_string(++publications_)});
    return output;
  }

  /// A copy of the sample package's source to change.
  fs::path CopyOfSampleSource(const std::string& name = "source") {
    fs::path copy = folder_ / name;
    fs::copy(KORVEL_GAME_PACKAGE_SOURCE, copy, fs::copy_options::recursive);
    return copy;
  }

  /// A copy of the sample package's source whose game entry holds only an engine component, so that
  /// it starts without any game module.
  fs::path SampleSourceWithBuiltInEntry() {
    fs::path copy = CopyOfSampleSource("source-built-in-entry");
    WriteText(copy / "Prefabs" / "GameEntry.prefab", R"({"name":"GameEntry","components":[{"type":"Camera"}]})");
    return copy;
  }

  /// A copy of the sample package's source whose game code is the module at `module`.
  fs::path SampleSourceWithCode(const fs::path& module, const std::string& name = "source") {
    fs::path copy = CopyOfSampleSource(name);
    fs::copy_file(module, copy / "Code" / "Korvel.Game.dll.bytes", fs::copy_options::overwrite_existing);
    return copy;
  }

  /// Starts the devserver; the ports it reports.
  nlohmann::json StartDevserver(const BootSetup& setup, const fs::path& content) {
    WriteText(folder_ / "server.json", nlohmann::json({{"aes.key", aesKey_}, {"aes.iv", aesIv_}}).dump());
    std::vector<std::string> argv = {KORVEL_DEVSERVER_PATH,
                                     "--settings",
                                     (folder_ / "server.json").string(),
                                     "--content-root",
                                     content.string(),
                                     "--game-port",
                                     "0",
                                     "--http-port",
                                     "0",
                                     "--required-version",
                                     std::to_string(setup.requiredVersion)};
    argv.insert(argv.end(), setup.devserverOptions.begin(), setup.devserverOptions.end());
    devserver_ = std::make_unique<ChildProcess>(argv);
    auto line = devserver_->FirstLine(20s);
    if (!line) {
      ADD_FAILURE() << "the devserver reported no ports:\n" << devserver_->Output();
      return nlohmann::json::object();
    }
    return nlohmann::json::parse(*line);
  }

  /// Starts korvel-shell against the devserver (or against a closed port when it is not running).
  ChildProcess& StartShell(const BootSetup& setup, std::vector<std::string> extraOptions = {}) {
    fs::path content = Publish(setup.packageSource.empty() ? fs::path(KORVEL_GAME_PACKAGE_SOURCE) : setup.packageSource,
                               setup.foreignSigner);
    nlohmann::json ports;
    if (setup.devserverRunning) {
      ports = StartDevserver(setup, content);
      if (setup.beforeShell) setup.beforeShell(ports);
    } else {
      ports = {{"content_main", 1}, {"content_fallback", 1}, {"game", 1}, {"http", 1}};  // nothing listens on port 1
    }
    if (setup.versionReply) {
      versionServer_ = std::make_unique<HttpTestServer>([body = *setup.versionReply](const HttpTestServer::Request&) {
        return HttpTestServer::Reply{200, "OK", body, "application/json"};
      });
      ports["http"] = versionServer_->port();
    }
    const std::string main = "http://127.0.0.1:" + std::to_string(ports.value("content_main", 1));
    const std::string fallback = "http://127.0.0.1:" + std::to_string(ports.value("content_fallback", 1));
    nlohmann::json launcher = {{"PlayMode", 2}, {"DefaultHostServer", main}, {"FallbackHostServer", fallback}};
    for (const auto& [key, value] : setup.launcherFields.items()) launcher[key] = value;
    nlohmann::json settings = {{"aes.key", aesKey_},
                               {"aes.iv", aesIv_},
                               {"content.publisher_key", publisherKey_},
                               {"content.main_url", main},
                               {"content.fallback_url", fallback},
                               {"announcement.host", "127.0.0.1:" + std::to_string(ports.value("http", 1))},
                               {"shell.frame_rate", 0},
                               {"shell.scene_fields",
                                {{"ClientManager",
                                  {{"ipType", 1},
                                   {"scheme", "ws"},
                                   {"ip", "127.0.0.1"},
                                   {"port", ports.value("game", 1)},
                                   {"httpPort", ports.value("http", 1)}}},
                                 {"LoadDll", launcher}}}};
    settings.update(setup.settings);
    for (const auto& key : setup.withoutSettings) settings.erase(key);
    WriteText(folder_ / "shell.json", settings.dump());
    WriteText(folder_ / "device.json", nlohmann::json({{"versionCode", setup.versionCode},
                                                       {"internetReachable", true},
                                                       {"dataPath", (folder_ / "device").string()}})
                                           .dump());
    WriteText(folder_ / "channel.json", setup.channel.dump());
    shell_ = std::make_unique<ChildProcess>(ShellCommand(extraOptions), std::map<std::string, std::string>{},
                                            setup.onTerminal ? ChildProcess::Io::Terminal : ChildProcess::Io::Pipes);
    return *shell_;
  }

  /// The shell's command line with the files `StartShell` writes, to start another shell alike.
  std::vector<std::string> ShellCommand(const std::vector<std::string>& extraOptions = {}) const {
    std::vector<std::string> argv = {KORVEL_SHELL_PATH,
                                     "--settings",
                                     (folder_ / "shell.json").string(),
                                     "--device",
                                     (folder_ / "device.json").string(),
                                     "--channel",
                                     (folder_ / "channel.json").string(),
                                     "--time-limit",
                                     "60"};
    argv.insert(argv.end(), extraOptions.begin(), extraOptions.end());
    return argv;
  }

  /// Waits for `text` in the shell's output, failing the test with the output when it does not come.
  bool Expect(const std::string& text, std::chrono::milliseconds limit = 30s) {
    if (shell_->WaitFor(text, limit)) return true;
    ADD_FAILURE() << "no \"" << text << "\" in the shell's output:\n" << shell_->Output();
    return false;
  }

  /// Presses the numbered button `key` of whatever is on screen and expects the shell to end
  /// with `expected`.
  void PressAndExpectExit(const std::string& key, int expected = 0) {
    shell_->Write(key);
    ExpectExit(expected);
  }

  /// Expects the shell to end by itself with `expected`.
  void ExpectExit(int expected) {
    auto status = shell_->Wait(30s);
    ASSERT_TRUE(status.has_value()) << "the shell did not end:\n" << shell_->Output();
    EXPECT_EQ(*status, expected) << shell_->Output();
  }

  [[nodiscard]] std::size_t Count(const std::string& text) {
    const std::string output = shell_->Output();
    std::size_t count = 0;
    for (std::size_t at = output.find(text); at != std::string::npos; at = output.find(text, at + 1)) ++count;
    return count;
  }

  ChildProcess& devserver() { return *devserver_; }

  static inline fs::path suiteFolder_;
  static inline std::string publisherKey_;
  fs::path folder_;
  std::string aesKey_;
  std::string aesIv_;
  int publications_ = 0;
  std::unique_ptr<ChildProcess> devserver_;
  std::unique_ptr<HttpTestServer> versionServer_;
  std::unique_ptr<ChildProcess> shell_;
};

}  // namespace ShellTest
