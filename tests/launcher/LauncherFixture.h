/*
 * Boots the launcher's start scene inside a test process, with a loopback HTTP server answering
 * for the version service and, where a test needs one, a signed content package built on disk. A
 * test publishes its package, adjusts the reply or the scene fields, loads the scene and steps
 * frames until a condition holds. Engine, channel device, asset system and deployment settings are
 * process-wide, so they are reset both before and after each test. Log lines and stop reports
 * collect in the fixture, where the query helpers search them.
 */
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "HttpTestServer.h"
#include "korvel/assets/AssetSystem.h"
#include "korvel/assets/Crypto.h"
#include "korvel/assets/PackageBuilder.h"
#include "korvel/bridge/QuickSdkEventHandle.h"
#include "korvel/channel/QuickSDK.h"
#include "korvel/client/Crypto/Base64.h"
#include "korvel/common/Clock.h"
#include "korvel/common/DeploymentSettings.h"
#include "korvel/common/Json.h"
#include "korvel/console/LogConsole.h"
#include "korvel/engine/Android.h"
#include "korvel/engine/Application.h"
#include "korvel/engine/Debug.h"
#include "korvel/engine/GameObject.h"
#include "korvel/engine/Object.h"
#include "korvel/engine/Player.h"
#include "korvel/engine/PlayerPrefs.h"
#include "korvel/engine/SceneManager.h"
#include "korvel/hotupdate/Runtime.h"
#include "korvel/launcher/LaunchReports.h"
#include "korvel/launcher/LoadDll.h"
#include "korvel/ui/Container.h"
#include "korvel/ui/Controller.h"
#include "korvel/ui/Panel.h"

namespace launcher_test {

namespace fs = std::filesystem;
using nlohmann::json;

// `bytes` counts the raw bytes before encoding, so 32 asks for 256 random bits however long the
// text becomes.
inline std::string RandomBase64(std::size_t bytes) {
  std::vector<std::uint8_t> raw(bytes);
  for (auto& b : raw) b = static_cast<std::uint8_t>(std::rand());
  return Korvel::Cipher::ToBase64(raw);
}

// A file that cannot be opened reads as an empty string; no error is raised here.
inline std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The parent folders come first because an ofstream does not create them. An existing file is
// replaced, and the temporary stream closes at the end of its statement, so the content is written
// out on return.
inline void WriteFile(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

/// The bytes every test registers for a metadata file name (registering the same bytes again
/// is accepted, so tests may share the process).
inline std::string MetadataBytes(const std::string& name) {
  return Korvel::HotUpdate::Runtime::MakeMetadata(name, "", "payload of " + name);
}

/// A content package "DefaultPackage" built and signed in a folder of its own.
class ContentPackage {
 public:
  // Each object draws its own signing key, so a published package verifies only against the
  // PublicKey() of the object that published it.
  explicit ContentPackage(fs::path root) : root_(std::move(root)), key_(Korvel::Assets::SigningKey::Generate()) {}

  /// Adds "Code/<name>.bytes" (loaded as "Assets/AssetPack/Code/<name>").
  void AddCode(const std::string& name, const std::string& bytes) {
    // The suffix is added here: "A.dll" is written to source/Code/A.dll.bytes. Adding the same
    // name again replaces the earlier bytes.
    WriteFile(root_ / "source" / "Code" / (name + ".bytes"), bytes);
  }
  // The name serves twice, as the file's name and as the seed of its payload, so the two agree.
  void AddMetadata(const std::vector<std::string>& names) {
    for (const auto& name : names) AddCode(name, MetadataBytes(name));
  }
  void AddModule(const std::string& name, const char* path) { AddCode(name, ReadFile(path)); }
  /// Adds the game entry template.
  void AddEntry(const json& prefab) { WriteFile(root_ / "source" / "Prefabs" / "GameEntry.prefab", prefab.dump()); }

  // Packs the source folder as it stands, so the Add calls must come first. Adding more and
  // publishing again as "v2" signs with the same key, and a public key handed out earlier still
  // fits.
  void Publish(const std::string& version = "v1") {
    Korvel::Assets::PublishPackage(root_ / "source", output(), "DefaultPackage", version, key_);
  }
  // Lies beside the source folder, not in it, so one version's output is not packed into the next.
  [[nodiscard]] fs::path output() const { return root_ / "published"; }
  [[nodiscard]] std::string PublicKey() const { return key_.PublicKey().ToBase64(); }

 private:
  fs::path root_;
  Korvel::Assets::SigningKey key_;
};

/// A fresh engine, channel device, asset system and deployment settings per test; log lines
/// captured; a loopback version server answering with `versionReply`.
class LauncherTest : public ::testing::Test {
 protected:
  struct Line {
    std::string message;
    Engine::LogType type;
  };

  void SetUp() override {
    Engine::Player::Reset();
    Engine::Debug::SetEcho(nullptr);
    // The engine runs on the fixture's own clock with a 20 ms step. It holds a pointer to a
    // member, which TearDown must take back before the fixture is destroyed.
    Engine::Player::UseManualClock(&clock, std::chrono::milliseconds(20));
    device().Reset();
    // These events are static: a handler left by an earlier test would still be called, perhaps
    // with captures that are gone.
    QuickSdkEventHandle::OnInitSuccess.Clear();
    QuickSdkEventHandle::OnInitFailed.Clear();
    Korvel::Assets::AssetSystem::Destroy();
    Engine::Application::SetInternetReachability(Engine::NetworkReachability::ReachableViaLocalAreaNetwork);

    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // Suite, test and process id keep parallel runs apart. A parameterized test's name contains
    // slashes, which simply become nested folders.
    temp = fs::temp_directory_path() / ("korvel-launcher-" + std::string(info->test_suite_name()) + "-" + info->name() +
                                        "-" + std::to_string(::getpid()));
    fs::remove_all(temp);
    fs::create_directories(temp);
    Engine::Application::SetPersistentDataPath((temp / "data").string());
    Engine::PlayerPrefs::SetStoragePath((temp / "prefs.json").string());

    // Reset before Set: the other way round the two keys would be wiped again.
    Korvel::DeploymentSettings::Reset();
    Korvel::DeploymentSettings::Set(Korvel::SettingKeys::AesKey, aesKey);
    Korvel::DeploymentSettings::Set(Korvel::SettingKeys::AesIv, aesIv);

    Engine::DeviceSettings settings;
    settings.versionCode = 7;
    Engine::Device::Configure(settings);

    // `versionReply` is looked up per request, so a test may set or change it after SetUp. The
    // default answer carries 7, the version code configured above, so installed and served
    // versions agree unless a test says otherwise.
    versionServer = std::make_unique<HttpTestServer>([this](const HttpTestServer::Request& request) {
      return versionReply ? versionReply(request)
                          : HttpTestServer::Reply{200, "OK", R"({"code":200,"data":7})", "application/json"};
    });
    httpPort = versionServer->port();

    clientManagerFields = json::object();
    stops.clear();
    LaunchReports::Stopped.Clear();
    LaunchReports::Stopped += [this](const LaunchReports::Stop& stop) { stops.push_back(stop); };

    lines.clear();
    Engine::Debug::logMessageReceived += [this](const std::string& message, const std::string&, Engine::LogType type) {
      lines.push_back({message, type});
    };
  }

  // The captured log is printed only for a failed test. The engine is then reset while the clock
  // and version server it may be using still exist; the server and the folder go last.
  void TearDown() override {
    if (HasFailure()) {
      for (const auto& line : lines)
        std::cerr << "  log[" << static_cast<int>(line.type) << "] " << line.message << "\n";
    }
    Engine::Player::Reset();
    Korvel::Assets::AssetSystem::Destroy();
    Engine::Player::SetClock(nullptr);
    QuickSdkEventHandle::OnInitSuccess.Clear();
    QuickSdkEventHandle::OnInitFailed.Clear();
    LaunchReports::Stopped.Clear();
    device().Reset();
    Korvel::DeploymentSettings::Reset();
    versionServer.reset();
    // With an error code remove_all reports instead of throwing, so a file that cannot be deleted
    // does not fail the test.
    std::error_code ignored;
    fs::remove_all(temp, ignored);
  }

  static Channel::SimulatedChannel& device() { return Channel::QuickSDK::getInstance().Device(); }

  /// The start scene: the loading view, optionally a log console, the connection manager (its
  /// HTTP base address on the loopback version server, or as `clientManagerFields` say), the
  /// channel listener and the launcher with `launcherFields`.
  void LoadStartScene(const json& launcherFields = json::object(), bool withConsole = true,
                      bool withClientManager = true) {
    json objects = json::array();
    // Overrides go key by key: {"httpPort": 1} replaces the port and leaves "ip" at 127.0.0.1.
    if (withClientManager) {
      json fields = {{"ipType", "LocalTest"}, {"ip", "127.0.0.1"}, {"httpPort", httpPort}};
      fields.update(clientManagerFields);
      // The innermost pairs form one component object and the extra braces around it make the
      // array that "components" needs.
      objects.push_back({{"name", "ClientManager"}, {"components", {{{"type", "ClientManager"}, {"fields", fields}}}}});
    }
    objects.push_back({{"name", "LoadingView"},
                       {"components",
                        {{{"type", "UIPanel"},
                          {"fields",
                           {{"packagePath", std::string(KORVEL_UI_PACKAGES_DIR) + "/Loading.ui.json"},
                            {"componentName", "LoadingView"}}}}}}});
    if (withConsole) objects.push_back({{"name", "Console"}, {"components", {{{"type", "LogConsole"}}}}});
    objects.push_back({{"name", "SDK"}, {"components", {{{"type", "QuickSdkEventHandle"}}}}});
    objects.push_back({{"name", "Launcher"}, {"components", {{{"type", "LoadDll"}, {"fields", launcherFields}}}}});
    // No frame is stepped here, so a test can still arrange things before the first one.
    Engine::SceneManager::LoadSceneFromJson("Boot", {{"objects", objects}});
  }

  /// Runs frames until `condition` holds; bounded in frames and wall time.
  bool RunUntil(const std::function<bool()>& condition, std::int64_t maxFrames = 20000) {
    // At the clock's 20 ms step, 20000 frames are 400 s of engine time; the second limit caps the
    // real time at 15 s.
    return Engine::Player::RunUntil(condition, Engine::RunLimits{maxFrames, std::chrono::milliseconds(15000)});
  }
  void Frames(int count) { Engine::Player::RunFrames(count); }

  [[nodiscard]] std::shared_ptr<Ui::Container> LoadingView() const {
    // Needs a loaded scene with a Panel in it: the lookup is not checked for null.
    return Engine::Object::FindObjectOfType<Ui::Panel>()->ui();
  }
  [[nodiscard]] int LoadingPage() const { return LoadingView()->GetControllerAt(0)->selectedIndex(); }
  // Index 4 is tied to the child order in Loading.ui.json; reordering that view means changing it
  // here.
  [[nodiscard]] std::shared_ptr<Ui::Container> HintBox() const { return LoadingView()->GetChildAt(4)->AsContainer(); }
  [[nodiscard]] int HintPage() const { return HintBox()->GetControllerAt(0)->selectedIndex(); }

  [[nodiscard]] std::vector<std::string> Messages(Engine::LogType type) const {
    std::vector<std::string> found;
    for (const auto& line : lines) {
      if (line.type == type) found.push_back(line.message);
    }
    return found;
  }
  // Grouped by type, not in log order: an exception logged before an error still comes after it.
  [[nodiscard]] std::vector<std::string> Errors() const {
    auto errors = Messages(Engine::LogType::Error);
    for (auto& exception : Messages(Engine::LogType::Exception)) errors.push_back(exception);
    return errors;
  }
  /// Messages of any type that contain `part`, in order.
  [[nodiscard]] std::vector<std::string> LinesWith(const std::string& part) const {
    std::vector<std::string> found;
    for (const auto& line : lines) {
      if (line.message.find(part) != std::string::npos) found.push_back(line.message);
    }
    return found;
  }
  [[nodiscard]] bool Logged(const std::string& part) const { return !LinesWith(part).empty(); }
  /// Index of the first line containing `part`, or -1.
  [[nodiscard]] int IndexOf(const std::string& part) const {
    // Since -1 is below any index, comparing two results proves an order only if the earlier
    // message is known to be there.
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (lines[i].message.find(part) != std::string::npos) return static_cast<int>(i);
    }
    return -1;
  }

  [[nodiscard]] static bool PreparationStarted() {
    // The package is asked for only once the asset system is initialized; the && keeps that order.
    return Korvel::Assets::AssetSystem::Initialized() && Korvel::Assets::AssetSystem::TryGetPackage("DefaultPackage");
  }

  Korvel::ManualClock clock;
  std::vector<Line> lines;
  /// The stop reports of the launcher, in order.
  std::vector<LaunchReports::Stop> stops;
  fs::path temp;
  // Raw lengths of an AES-256 key and of one AES block. Drawn at construction, before SetUp stores
  // them in the settings.
  std::string aesKey = RandomBase64(32);
  std::string aesIv = RandomBase64(16);
  std::function<HttpTestServer::Reply(const HttpTestServer::Request&)> versionReply;
  std::unique_ptr<HttpTestServer> versionServer;
  int httpPort = 0;
  /// Fields of the connection manager that replace the loopback ones.
  json clientManagerFields = json::object();
};

}  // namespace launcher_test
