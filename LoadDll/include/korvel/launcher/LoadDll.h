#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "korvel/assets/Downloader.h"
#include "korvel/assets/PlayMode.h"
#include "korvel/assets/RemoteServices.h"
#include "korvel/channel/Records.h"
#include "korvel/common/Task.h"
#include "korvel/engine/Component.h"
#include "korvel/engine/Debug.h"
#include "korvel/engine/Routine.h"
#include "korvel/sdk/ByteString.h"

namespace Korvel::Assets {
class Package;
}  // namespace Korvel::Assets

namespace Ui {
class Container;
class Controller;
}  // namespace Ui

/// The launcher: the start scene's component that boots the app (scene type name "LoadDll").
///
/// When it wakes it hooks the engine's log (the first error or exception switches the in-game
/// log console's popup on and removes the hook). When it starts it sets the UI toolkit's default
/// font, binds the loading view (the scene's first UI panel) and its hint box (child 4), wires
/// the hint box's update and quit buttons, builds the version-check address from the connection
/// manager's HTTP base address, and asks the channel SDK to initialise; a failed initialisation
/// is asked again at once, without limit.
///
/// On every successful initialisation it runs the signed version check; an accepted build goes
/// on to prepare the content package "DefaultPackage", ask before downloading what is missing,
/// download it, read every code asset into the process-wide table, register the ahead-of-time
/// metadata, load the hot-update modules in list order and instantiate the game entry. A refused
/// or failed check leaves the hint box on screen and goes no further.
///
/// Before the download is counted, the cached copies of the files the start-up reads (the code
/// assets and the game entry) are checked, and a damaged one is dropped, so that this start-up
/// fetches it again. A code asset that cannot be read, code that cannot be loaded and a game
/// entry that is missing or cannot be made end the start-up at the failure dialog, with a stop
/// report (`LaunchReports::Stopped`).
///
/// Thread: engine main thread only.
class LoadDll : public Engine::Component {
 public:
  /// Fetches the content package's files from a main and a fallback base address.
  class RemoteServices final : public Korvel::Assets::IRemoteServices {
   public:
    RemoteServices(std::string defUrl, std::string fallUrl);
    /// `defUrl` + "/" + `fileName` (slashes are neither checked nor trimmed).
    std::string GetRemoteMainURL(const std::string& fileName) override;
    /// `fallUrl` + "/" + `fileName`.
    std::string GetRemoteFallbackURL(const std::string& fileName) override;

   private:
    std::string defUrl;
    std::string fallUrl;
  };

  // Scene settings ("资源系统运行模式"; "热更DLL与AotDLL配置").
  /// How the content package is set up: 0 editor simulation, 1 offline, 2 host, 3 web (others:
  /// nothing is set up).
  Korvel::Assets::PlayMode PlayMode = Korvel::Assets::PlayMode::EditorSimulation;
  /// Main and fallback content-delivery base addresses; the deployment settings give the
  /// defaults.
  std::string DefaultHostServer;
  std::string FallbackHostServer;
  /// Hot-update module file names, in load order.
  std::vector<std::string> HotDllName;
  /// Ahead-of-time metadata file names, registered in this order.
  std::vector<std::string> AOTMetaAssemblyNames{"mscorlib.dll", "System.dll", "System.Core.dll"};

  LoadDll();

  /// A deployment setting the launcher needs, and what it is for.
  struct NeededSetting {
    std::string_view key;
    std::string_view use;
  };
  /// The content settings a launcher in `mode` needs to get past its first screen, in a fixed
  /// order: the publisher key where signed manifests are checked (offline, host, web); the main
  /// and the fallback content-delivery base addresses for host and web unless the scene names its
  /// own (`namesMainHost`, `namesFallbackHost`).
  static std::vector<NeededSetting> NeededContentSettings(Korvel::Assets::PlayMode mode, bool namesMainHost,
                                                          bool namesFallbackHost);

  /// The bytes of the code asset loaded under `dllName` (shared, never copied). Throws
  /// `Korvel::KeyNotFoundError` for a name that was never loaded. Main thread.
  static Korvel::Sdk::ByteString GetAssetData(const std::string& dllName);

  /// The installed Android package's version code, through the engine's bridge to the platform
  /// (logs "获取code完成"). The bridge's errors pass to the caller.
  static std::int32_t GetVersionCode();

 protected:
  void Awake() override;
  void Start() override;
  void OnDestroy() override;
  void Deserialize(Engine::SerializedFields& fields) override;

 private:
  // Start-up and version check.
  void HandleLog(const std::string& logString, const std::string& stackTrace, Engine::LogType type);
  void InitSdk();
  void OnInitSuccess();
  void OnInitFailed(std::shared_ptr<Channel::ErrorMsg> msg);
  void InitGame();
  Korvel::Task<void> CheckVersion();
  void JudgeVersion(const std::string& replyText);
  void UpdateGame();
  void QuitGame();

  // Content package update.
  std::shared_ptr<Engine::GameObject> TX();
  Engine::Routine DownLoadAssetsByPackage();
  Engine::Routine Download();
  Engine::Routine GetDownload();
  void ShowFailureDialog(const char* text);
  void ShowProgressView();
  void QuitAndCloseMessageBox();
  void OnDownloadFileBeginFunction(const Korvel::Assets::DownloadFileBegin& data);
  void OnDownloadErrorFunction(const Korvel::Assets::DownloadFileError& data);
  void OnDownloadUpdateFunction(const Korvel::Assets::DownloadProgress& data);
  void OnDownloadFinishFunction(const Korvel::Assets::DownloadFinished& data);
  static std::string GetReservedValue(float value, std::int32_t digits);

  // Code loading and game start.
  void DropDamagedStartFiles(Korvel::Assets::Package& package);
  Engine::Routine GotoStatr();
  void StartGame();
  void LoadMetadataForAOTAssemblies();
  void StopGameStart(const std::string& cause);

  std::shared_ptr<LoadDll> Self();

  std::shared_ptr<Engine::GameObject> tx;
  static inline std::map<std::string, Korvel::Sdk::ByteString, std::less<>> s_assetDatas;
  std::shared_ptr<Ui::Container> loadUI;
  std::shared_ptr<Ui::Controller> loadController;
  std::shared_ptr<Ui::Controller> hintState;
  std::string url;
  std::int64_t downLoadSize = 0;

  /// The last file error of the download, for the stop report.
  std::string lastDownloadError_;
  bool hooked_ = false;
  bool subscribed_ = false;
};
