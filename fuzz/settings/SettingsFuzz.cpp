// The files a deployment or a device hands the runtime are outside input: deployment settings,
// scenes, prefabs, UI packages, stored preferences and channel settings. The first byte picks the
// loader, the rest is the file. Each loader must refuse what it cannot read with its decoding
// error (preferences: read as empty) and keep working with what it accepts.

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "FuzzCheck.h"
#include "korvel/channel/ChannelSettings.h"
#include "korvel/common/DeploymentSettings.h"
#include "korvel/common/Errors.h"
#include "korvel/common/Json.h"
#include "korvel/engine/Debug.h"
#include "korvel/engine/Player.h"
#include "korvel/engine/PlayerPrefs.h"
#include "korvel/engine/Resources.h"
#include "korvel/engine/SceneManager.h"
#include "korvel/ui/Package.h"

namespace {

namespace fs = std::filesystem;

using Korvel::Fuzz::Check;

// Every file the target writes lives in one private folder, removed at exit.
struct Folder {
  fs::path path;
  Folder() {
    std::string pattern = (fs::temp_directory_path() / "korvel-fuzz-settings-XXXXXX").string();
    Check(mkdtemp(pattern.data()) != nullptr);
    path = pattern;
    Engine::Debug::SetEcho(nullptr);
  }
  ~Folder() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
  fs::path Write(const std::string& name, std::string_view bytes) const {
    const fs::path file = path / name;
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return file;
  }
};

const Folder& Temp() {
  static Folder folder;
  return folder;
}

void DeploymentFile(std::string_view bytes) {
  Korvel::DeploymentSettings::Reset();
  try {
    Korvel::DeploymentSettings::LoadFile(Temp().Write("settings.json", bytes));
  } catch (const Korvel::DecodingError&) {
    return;
  }
  const nlohmann::json document = nlohmann::json::parse(bytes);
  for (const auto& [key, value] : document.items()) {
    const std::optional<nlohmann::json> found = Korvel::DeploymentSettings::FindJson(key);
    Check(value.is_null() ? !found : found && *found == value);
    (void)Korvel::DeploymentSettings::Find(key);
  }
}

void SceneFile(std::string_view bytes) {
  Engine::Player::Reset();
  try {
    Engine::SceneManager::LoadSceneFromFile(Temp().Write("fuzz.scene.json", bytes).string());
  } catch (const Korvel::DecodingError&) {
    return;
  }
  Engine::Player::RunFrames(2);
  Engine::Player::Reset();
}

void PrefabFile(std::string_view bytes) {
  Engine::Player::Reset();
  std::shared_ptr<Engine::Prefab> prefab;
  try {
    prefab = Engine::Prefab::FromFile(Temp().Write("fuzz.prefab.json", bytes).string());
    Check(prefab != nullptr);
    (void)Engine::Instantiate(prefab);
    (void)Engine::Instantiate(prefab);
  } catch (const Korvel::DecodingError&) {
    return;
  }
  Engine::Player::RunFrames(2);
  Engine::Player::Reset();
}

void UiPackageFile(std::string_view bytes) {
  Ui::Package::RemoveAllPackages();
  std::shared_ptr<Ui::Package> package;
  try {
    package = Ui::Package::AddPackage(Temp().Write("fuzz.ui.json", bytes).string());
  } catch (const Korvel::DecodingError&) {
    return;
  }
  Check(package != nullptr);
  const nlohmann::json document = nlohmann::json::parse(bytes);
  for (const auto& [name, component] : document["components"].items()) {
    try {
      Check(package->CreateObject(name) != nullptr);
    } catch (const Korvel::DecodingError&) {
    }
  }
  Check(package->CreateObject("\x01 no such component") == nullptr);
  Ui::Package::RemoveAllPackages();
}

void PreferencesFile(std::string_view bytes) {
  const fs::path file = Temp().Write("prefs.json", bytes);
  Engine::PlayerPrefs::SetStoragePath(file.string());
  (void)Engine::PlayerPrefs::GetString("key");
  (void)Engine::PlayerPrefs::GetInt("key", 7);
  (void)Engine::PlayerPrefs::HasKey("key");
  // Whatever was read, a change is written through and reads back after a fresh read.
  Engine::PlayerPrefs::SetString("fuzz.text", "value");
  Engine::PlayerPrefs::SetInt("fuzz.number", -3);
  Engine::PlayerPrefs::SetStoragePath(file.string());
  Check(Engine::PlayerPrefs::GetString("fuzz.text") == "value");
  Check(Engine::PlayerPrefs::GetInt("fuzz.number") == -3);
  Engine::PlayerPrefs::DeleteAll();
}

void ChannelSettingsText(std::string_view bytes) {
  Channel::ChannelSettings settings;
  try {
    settings = Channel::ChannelSettings::Parse(bytes);
  } catch (const Korvel::DecodingError&) {
    return;
  }
  // What was read writes back to a file that reads the same.
  const std::string written = nlohmann::json(settings).dump();
  const Channel::ChannelSettings again = Channel::ChannelSettings::Load(Temp().Write("channel.json", written));
  Check(nlohmann::json(again).dump() == written);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view file(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 6) {
    case 0:
      DeploymentFile(file);
      break;
    case 1:
      SceneFile(file);
      break;
    case 2:
      PrefabFile(file);
      break;
    case 3:
      UiPackageFile(file);
      break;
    case 4:
      PreferencesFile(file);
      break;
    default:
      ChannelSettingsText(file);
      break;
  }
  return 0;
}
