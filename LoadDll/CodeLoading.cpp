// The last leg of the start-up: read every code asset of the verified package into the table,
// register the ahead-of-time metadata, load the hot-update modules and instantiate the game entry.
#include <fmt/format.h>

#include "detail/LauncherTexts.h"
#include "korvel/assets/AssetSystem.h"
#include "korvel/assets/EngineAssets.h"
#include "korvel/common/Errors.h"
#include "korvel/console/Log.h"
#include "korvel/engine/Resources.h"
#include "korvel/engine/SceneManager.h"
#include "korvel/hotupdate/EngineRegistrar.h"
#include "korvel/hotupdate/Runtime.h"
#include "korvel/launcher/LaunchReports.h"
#include "korvel/launcher/LoadDll.h"

namespace {

namespace Assets = Korvel::Assets;

constexpr const char* kPackageName = "DefaultPackage";
constexpr const char* kCodeFolder = "Assets/AssetPack/Code/";
constexpr const char* kGameEntry = "Assets/AssetPack/Prefabs/GameEntry";

}  // namespace

Korvel::Sdk::ByteString LoadDll::GetAssetData(const std::string& dllName) {
  auto it = s_assetDatas.find(dllName);
  if (it == s_assetDatas.end()) {
    throw Korvel::KeyNotFoundError("The given key '" + dllName + "' was not present in the dictionary.");
  }
  return it->second;
}

void LoadDll::DropDamagedStartFiles(Assets::Package& package) {
  // A load would find the damage only after the download, with no way left to fetch the file.
  std::vector<std::string> addresses;
  for (const auto* names : {&HotDllName, &AOTMetaAssemblyNames}) {
    for (const std::string& name : *names) addresses.push_back(kCodeFolder + name);
  }
  addresses.emplace_back(kGameEntry);
  try {
    for (const Assets::ManifestEntry& dropped : package.DropDamagedFiles(addresses)) {
      Engine::Debug::LogWarning("the cached file " + dropped.name +
                                " does not match the content manifest: dropped, it is downloaded again");
    }
  } catch (...) {
    // The load checks every file again: a damaged one then ends the start-up with its cause.
    Engine::Debug::LogException(std::current_exception());
  }
}

Engine::Routine LoadDll::GotoStatr() {
  LaunchReports::StepBegan.Raise(LaunchReports::Step::GameStart);
  auto package = Assets::AssetSystem::GetPackage(kPackageName);
  std::vector<std::string> names = HotDllName;
  names.insert(names.end(), AOTMetaAssemblyNames.begin(), AOTMetaAssemblyNames.end());

  for (const std::string& name : names) {
    auto handle = package->LoadAssetAsync(kCodeFolder + name, 0);
    co_await handle;
    // Only bytes the package verified against its signed manifest ever reach the table.
    auto asset = handle->GetAsset();
    if (!asset || asset->Kind() != Assets::AssetKind::Text) {
      const std::string why = asset ? "it is not a text asset" : LauncherText::OneLine(handle->Error());
      StopGameStart("the code asset " + std::string(kCodeFolder) + name + " cannot be read: " + why);
      throw Korvel::NullReferenceError("the code asset " + std::string(kCodeFolder) + name +
                                       " is missing or is not a text asset");
    }
    s_assetDatas[name] = Korvel::Sdk::ByteString::CopyFrom(asset->Bytes());
    Console::Log::Debug(name);
  }

  if (Engine::IsAlive(tx)) Engine::Object::DestroyImmediate(tx);
  StartGame();
}

void LoadDll::StartGame() {
  // An asynchronous method with no wait: an error ends it and reaches the engine's log.
  try {
    LoadMetadataForAOTAssemblies();
    for (const std::string& name : HotDllName) {
      const Korvel::Sdk::ByteString bytes = GetAssetData(name);
      Korvel::HotUpdate::LoadEngineModule(bytes.Span(), name);
    }
    // A missing template is no error, but nothing of the game can start without it; nor without
    // the components it names, which the engine would only log and leave out.
    auto& package = *Assets::AssetSystem::GetPackage(kPackageName);
    const std::shared_ptr<Engine::Prefab> entry = Assets::EngineAssets::LoadTemplate(package, kGameEntry);
    if (!entry) {
      StopGameStart("the content package holds no game entry at " + std::string(kGameEntry) +
                    ": nothing of the game can start (publish the package with it)");
      return;
    }
    if (const std::vector<std::string> unknown = entry->UnregisteredComponentTypes(); !unknown.empty()) {
      StopGameStart("the game entry at " + std::string(kGameEntry) + " names the component type '" +
                    LauncherText::OneLine(unknown.front()) +
                    "', which no loaded module registers: the game cannot start (publish the package with "
                    "the module that brings it)");
      return;
    }
    Engine::Instantiate(entry);
  } catch (...) {
    const std::exception_ptr error = std::current_exception();
    Engine::Debug::LogException(error);
    StopGameStart("the game cannot start: " +
                  LauncherText::OneLine(Engine::DescribeException(error, Engine::ExceptionDetail::Message)));
  }
}

void LoadDll::StopGameStart(const std::string& cause) {
  ShowFailureDialog(LauncherText::kGameLoadFailed);
  LaunchReports::Stopped.Raise(LaunchReports::Stop{LaunchReports::Stop::Step::GameStart, cause});
}

void LoadDll::LoadMetadataForAOTAssemblies() {
  constexpr auto mode = Korvel::HotUpdate::MetadataMode::SuperSet;
  for (const std::string& name : AOTMetaAssemblyNames) {
    const Korvel::Sdk::ByteString bytes = GetAssetData(name);
    const auto result = Korvel::HotUpdate::Runtime::LoadMetadataForAOTAssembly(bytes.Span(), mode);
    Engine::Debug::Log(fmt::format("LoadMetadataForAOTAssembly:{0}. mode:{1} ret:{2}", name,
                                   Korvel::HotUpdate::ToString(mode), Korvel::HotUpdate::ToString(result)));
  }
}
