// The last leg of the start-up: read every code asset of the verified package into the table,
// register the ahead-of-time metadata, load the hot-update modules and instantiate the game entry.
#include <fmt/format.h>

#include "korvel/assets/AssetSystem.h"
#include "korvel/assets/EngineAssets.h"
#include "korvel/common/Errors.h"
#include "korvel/console/Log.h"
#include "korvel/hotupdate/EngineRegistrar.h"
#include "korvel/hotupdate/Runtime.h"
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

Engine::Routine LoadDll::GotoStatr() {
  auto package = Assets::AssetSystem::GetPackage(kPackageName);
  std::vector<std::string> names = HotDllName;
  names.insert(names.end(), AOTMetaAssemblyNames.begin(), AOTMetaAssemblyNames.end());

  for (const std::string& name : names) {
    auto handle = package->LoadAssetAsync(kCodeFolder + name, 0);
    co_await handle;
    // Only bytes the package verified against its signed manifest ever reach the table.
    auto asset = handle->GetAsset();
    if (!asset || asset->Kind() != Assets::AssetKind::Text) {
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
    // A missing template is no error: nothing is instantiated.
    Assets::EngineAssets::InstantiateTemplate(*Assets::AssetSystem::GetPackage(kPackageName), kGameEntry);
  } catch (...) {
    Engine::Debug::LogException(std::current_exception());
  }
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
