// The content package update: prepare "DefaultPackage" for the play mode, bring its manifest up
// to date, ask before downloading what is missing, and download it with a progress view.
#include <fmt/format.h>

#include "detail/LauncherTexts.h"
#include "korvel/assets/AssetSystem.h"
#include "korvel/assets/EngineAssets.h"
#include "korvel/common/DeploymentSettings.h"
#include "korvel/common/Json.h"
#include "korvel/engine/Application.h"
#include "korvel/engine/PlayerPrefs.h"
#include "korvel/engine/Resources.h"
#include "korvel/engine/Time.h"
#include "korvel/engine/ui/Button.h"
#include "korvel/engine/ui/Slider.h"
#include "korvel/engine/ui/Text.h"
#include "korvel/launcher/LaunchReports.h"
#include "korvel/launcher/LauncherRecords.h"
#include "korvel/launcher/LoadDll.h"

namespace {

namespace Assets = Korvel::Assets;

constexpr const char* kPackageName = "DefaultPackage";
constexpr const char* kMessageBoxResource = "ShowMsgBox";
constexpr const char* kDownloadRecordKey = "downLoadSize";
constexpr int kTimeoutSeconds = 60;
constexpr int kParallelLimit = 10;
constexpr int kRetryCount = 3;

// Deployment settings of the local play modes (developer folders and the app's built-in folder).
constexpr std::string_view kSimulationRoot = "content.simulation_root";
constexpr std::string_view kBuiltinRoot = "content.builtin_root";

// One folder per package under the app's writable data path. Only the Host play mode passes it on,
// as the place for downloaded content.
std::filesystem::path CacheRoot() {
  return std::filesystem::path(Engine::Application::persistentDataPath()) / "content" / kPackageName;
}

// The message box's parts, by child index from its root.
std::shared_ptr<Engine::GameObject> Panel(const std::shared_ptr<Engine::GameObject>& box) { return box->GetChild(0); }
// The child indexes used by these helpers must match the layout registered as "ShowMsgBox";
// reordering its children there redirects every lookup here.
std::shared_ptr<Engine::GameObject> Dialog(const std::shared_ptr<Engine::GameObject>& box) {
  return Panel(box)->GetChild(2);
}
std::shared_ptr<Engine::GameObject> ProgressView(const std::shared_ptr<Engine::GameObject>& box) {
  return Panel(box)->GetChild(3);
}
std::shared_ptr<Engine::Text> DialogText(const std::shared_ptr<Engine::GameObject>& box) {
  return Dialog(box)->GetChild(1)->GetComponent<Engine::Text>();
}
// The quit choice of the download question. ShowFailureDialog hides it and leaves only the second
// button.
std::shared_ptr<Engine::Button> FirstButton(const std::shared_ptr<Engine::GameObject>& box) {
  return Dialog(box)->GetChild(2)->GetComponent<Engine::Button>();
}
// Confirms the download in the question, but is given a quit action when the failure dialog is
// shown.
std::shared_ptr<Engine::Button> SecondButton(const std::shared_ptr<Engine::GameObject>& box) {
  return Dialog(box)->GetChild(3)->GetComponent<Engine::Button>();
}
std::shared_ptr<Engine::Slider> ProgressSlider(const std::shared_ptr<Engine::GameObject>& box) {
  return ProgressView(box)->GetChild(0)->GetComponent<Engine::Slider>();
}
std::shared_ptr<Engine::Text> StatusLine(const std::shared_ptr<Engine::GameObject>& box) {
  return ProgressView(box)->GetChild(1)->GetComponent<Engine::Text>();
}
std::shared_ptr<Engine::Text> ProgressLine(const std::shared_ptr<Engine::GameObject>& box) {
  return ProgressView(box)->GetChild(2)->GetComponent<Engine::Text>();
}

void ReportContentStop(std::string cause) {
  LaunchReports::Stopped.Raise(LaunchReports::Stop{LaunchReports::Stop::Step::ContentUpdate, std::move(cause)});
}

// Why the manifest could not be brought up to date: the first step that failed says it best (a
// failed initialisation also fails the version request and the manifest update after it).
std::string ManifestFailureCause(const Assets::InitializeOperation* initialization,
                                 const Assets::RequestVersionOperation& version,
                                 const Assets::UpdateManifestOperation& manifest, const std::string& mainUrl) {
  // The pointer is null when the play mode set nothing up; the version request is then the first
  // step that can be blamed.
  if (initialization != nullptr && initialization->Status() == Assets::OperationStatus::Failed) {
    return "the content package cannot be set up: " + LauncherText::OneLine(initialization->Error()) +
           " (check content.publisher_key and the LoadDll play mode in the deployment settings)";
  }
  if (version.Status() != Assets::OperationStatus::Succeeded) {
    return "the content package's version cannot be fetched from " + mainUrl + ": " +
           LauncherText::OneLine(version.Error()) + " (start the content server, or correct content.main_url)";
  }
  // Reached only when the version was fetched, so the fault lies with the manifest itself. The
  // signature case is recognised by wording: a changed error text without "signature" would fall
  // through to the general message.
  const std::string why = LauncherText::OneLine(manifest.Error());
  if (why.find("signature") != std::string::npos) {
    return "the content manifest is refused: " + why +
           " (publish it with the key whose public half content.publisher_key holds)";
  }
  return "the content manifest cannot be updated from " + mainUrl + ": " + why;
}

}  // namespace

LoadDll::RemoteServices::RemoteServices(std::string defUrl, std::string fallUrl)
    : defUrl(std::move(defUrl)), fallUrl(std::move(fallUrl)) {}

std::string LoadDll::RemoteServices::GetRemoteMainURL(const std::string& fileName) { return defUrl + "/" + fileName; }

std::string LoadDll::RemoteServices::GetRemoteFallbackURL(const std::string& fileName) {
  return fallUrl + "/" + fileName;
}

std::string LoadDll::GetReservedValue(float value, std::int32_t digits) {
  return LauncherText::GetReservedValue(value, digits);
}

// Gives the one message box, building it on first use. The check is for a live object and not just
// a non-null pointer, since QuitAndCloseMessageBox destroys the box while tx still refers to it; a
// later call then builds a new one.
std::shared_ptr<Engine::GameObject> LoadDll::TX() {
  if (!Engine::IsAlive(tx)) tx = Engine::Instantiate(Engine::Resources::Load(kMessageBoxResource));
  return tx;
}

std::vector<LoadDll::NeededSetting> LoadDll::NeededContentSettings(Assets::PlayMode mode, bool namesMainHost,
                                                                   bool namesFallbackHost) {
  namespace Keys = Korvel::SettingKeys;
  std::vector<NeededSetting> needed;
  const bool remote = mode == Assets::PlayMode::Host || mode == Assets::PlayMode::Web;
  if (mode == Assets::PlayMode::Offline || remote) {
    needed.push_back({Keys::ContentPublisherKey, "the publisher's public key that content manifests are signed with"});
  }
  if (remote && !namesMainHost) needed.push_back({Keys::ContentMainUrl, "the main content-delivery base URL"});
  if (remote && !namesFallbackHost) {
    needed.push_back({Keys::ContentFallbackUrl, "the fallback content-delivery base URL"});
  }
  return needed;
}

Engine::Routine LoadDll::DownLoadAssetsByPackage() {
  // Joins the asset system to the frame loop: operations complete and downloader callbacks arrive
  // at the start of a frame on the main thread. Manifests are checked against the deployment's
  // publisher key; without one the package refuses to initialise and nothing unsigned is used.
  LaunchReports::StepBegan.Raise(LaunchReports::Step::ContentUpdate);
  Assets::EngineAssets::Initialize();
  auto package = Assets::AssetSystem::CreatePackage(kPackageName);
  Assets::AssetSystem::SetDefaultPackage(package);

  std::shared_ptr<Assets::InitializeOperation> initialization;
  switch (PlayMode) {
    case Assets::PlayMode::EditorSimulation: {
      auto built = Assets::SimulateBuild(kPackageName, Korvel::DeploymentSettings::Get(kSimulationRoot));
      initialization = package->InitializeAsync(Assets::EditorSimulationParameters{built.packageRootDirectory});
      break;
    }
    case Assets::PlayMode::Offline:
      initialization = package->InitializeAsync(
          Assets::OfflineParameters{Korvel::DeploymentSettings::GetOr(kBuiltinRoot, ""), std::nullopt});
      break;
    case Assets::PlayMode::Host: {
      auto services = std::make_shared<RemoteServices>(DefaultHostServer, FallbackHostServer);
      initialization = package->InitializeAsync(Assets::HostParameters{
          Korvel::DeploymentSettings::GetOr(kBuiltinRoot, ""), CacheRoot(), services, std::nullopt});
      break;
    }
    case Assets::PlayMode::Web: {
      auto services = std::make_shared<RemoteServices>(DefaultHostServer, FallbackHostServer);
      initialization = package->InitializeAsync(Assets::WebParameters{"", services, std::nullopt});
      break;
    }
    default:
      break;  // nothing is set up; the version request below then fails
  }
  if (initialization) {
    co_await initialization;
    const bool ok = initialization->Status() == Assets::OperationStatus::Succeeded;
    if (PlayMode == Assets::PlayMode::Host) {
      if (ok) {
        Engine::Debug::Log(Engine::Time::LocalDateTimeText() + " 资源包初始化成功！");
      } else {
        Engine::Debug::LogError(Engine::Time::LocalDateTimeText() + "资源包初始化失败：" + initialization->Error());
      }
    } else if (PlayMode == Assets::PlayMode::Web) {
      if (ok) {
        Engine::Debug::Log("资源包初始化成功！");
      } else {
        Engine::Debug::LogError("资源包初始化失败：" + initialization->Error());
      }
    }
  }

  auto version = package->RequestPackageVersionAsync(false, kTimeoutSeconds);
  co_await version;
  auto manifest = package->UpdatePackageManifestAsync(version->PackageVersion(), kTimeoutSeconds);
  co_await manifest;

  if (manifest->Status() == Assets::OperationStatus::Succeeded) {
    Engine::Debug::Log(Engine::Time::LocalDateTimeText() + "开始下载资源");
    DropDamagedStartFiles(*package);  // so the download below fetches them again
    co_await Download();
    co_return;
  }
  ShowFailureDialog(LauncherText::kDownloadFailed);
  Engine::Debug::LogError(manifest->Error());
  ReportContentStop(ManifestFailureCause(initialization.get(), *version, *manifest, DefaultHostServer));
}

// Counts what is missing and asks the player. With nothing to fetch it starts the next stage at
// once and never creates the message box; otherwise it ends as soon as the buttons are wired, and
// GetDownload continues when the player confirms.
Engine::Routine LoadDll::Download() {
  auto downloader = Assets::AssetSystem::GetPackage(kPackageName)
                        ->CreateResourceDownloader(kParallelLimit, kRetryCount, kTimeoutSeconds);
  const int totalCount = downloader->TotalDownloadCount();
  const std::uint64_t totalBytes = downloader->TotalDownloadBytes();
  if (totalCount == 0) {
    Engine::Debug::Log("没有资源更新，直接进入游戏加载环节");
    StartCoroutine(GotoStatr());
    co_return;
  }
  Engine::Debug::Log(fmt::format("文件总数:{0}:::总大小:{1}", totalCount, totalBytes));
  // Kept in the member because OnDownloadFinishFunction logs it and stores it in the download
  // record after this routine has ended. It is the total offered to the player, not a running
  // count.
  downLoadSize = static_cast<std::int64_t>(totalBytes);

  auto box = TX();
  // Both views are switched explicitly, since the box may be one that already exists and shows the
  // progress view.
  ProgressView(box)->SetActive(false);
  Dialog(box)->SetActive(true);
  DialogText(box)->text = LauncherText::DownloadQuestion(totalCount, totalBytes);

  // The listeners belong to the box, not to this component, so they hold it weakly and do nothing
  // once it is gone.
  std::weak_ptr<LoadDll> weak = Self();
  FirstButton(box)->onClick.AddListener([weak] {
    if (auto self = weak.lock()) self->QuitAndCloseMessageBox();
  });
  SecondButton(box)->onClick.AddListener([weak] {
    // A component can be destroyed while a shared pointer still holds it, so a successful lock is
    // not enough: a coroutine is started only on a live one.
    if (auto self = weak.lock(); Engine::IsAlive(self)) self->StartCoroutine(self->GetDownload());
  });
  // This downloader only counted; it is dropped without being begun.
  co_return;
}

Engine::Routine LoadDll::GetDownload() {
  LaunchReports::StepBegan.Raise(LaunchReports::Step::Download);
  lastDownloadError_.clear();
  auto downloader = Assets::AssetSystem::GetPackage(kPackageName)
                        ->CreateResourceDownloader(kParallelLimit, kRetryCount, kTimeoutSeconds);
  std::weak_ptr<LoadDll> weak = Self();
  downloader->OnFinish = [weak](const Assets::DownloadFinished& data) {
    if (auto self = weak.lock()) self->OnDownloadFinishFunction(data);
  };
  downloader->OnError = [weak](const Assets::DownloadFileError& data) {
    if (auto self = weak.lock()) self->OnDownloadErrorFunction(data);
  };
  downloader->OnUpdate = [weak](const Assets::DownloadProgress& data) {
    if (auto self = weak.lock()) self->OnDownloadUpdateFunction(data);
  };
  downloader->OnFileBegin = [weak](const Assets::DownloadFileBegin& data) {
    if (auto self = weak.lock()) self->OnDownloadFileBeginFunction(data);
  };
  downloader->BeginDownload();
  co_await downloader;

  if (downloader->Status() == Assets::OperationStatus::Succeeded) {
    StartCoroutine(GotoStatr());
    Engine::Debug::Log(Engine::Time::LocalDateTimeText() + " 更新完成!");
    co_return;
  }
  ShowFailureDialog(LauncherText::kDownloadFailed);
  Engine::Debug::LogError(Engine::Time::LocalDateTimeText() + "更新失败！");
  ReportContentStop(lastDownloadError_.empty() ? "the content download failed (see the log above)"
                                               : "the content download failed: " + lastDownloadError_ +
                                                     " (check the content server at " + DefaultHostServer + ")");
}

void LoadDll::ShowFailureDialog(const char* text) {
  auto box = TX();
  ProgressView(box)->SetActive(false);
  Dialog(box)->SetActive(true);
  DialogText(box)->text = text;
  FirstButton(box)->gameObject()->SetActive(false);
  std::weak_ptr<LoadDll> weak = Self();
  SecondButton(box)->onClick.AddListener([weak] {
    if (auto self = weak.lock()) self->QuitAndCloseMessageBox();
  });
}

// Asks the application to quit, then removes the box at once so it cannot be clicked again while
// the shutdown is under way.
void LoadDll::QuitAndCloseMessageBox() {
  Engine::Application::Quit();
  Engine::Object::DestroyImmediate(TX());
}

// Called from every downloader callback, so the view is right whichever event arrives first.
// Repeated calls only set the same two states again.
void LoadDll::ShowProgressView() {
  auto box = TX();
  Dialog(box)->SetActive(false);
  ProgressView(box)->SetActive(true);
}

void LoadDll::OnDownloadFileBeginFunction(const Assets::DownloadFileBegin& data) {
  ShowProgressView();
  Engine::Debug::Log(fmt::format("开始下载：文件名：{0}, 文件大小：{1}", data.fileName, data.fileSize));
}

// Reports one file's failure without ending the download. The text is kept for GetDownload's final
// report, and with several failing files the last one replaces the others.
void LoadDll::OnDownloadErrorFunction(const Assets::DownloadFileError& data) {
  ShowProgressView();
  StatusLine(TX())->text = "下载出错：文件名：" + data.fileName + ", 错误信息：" + data.error;
  Engine::Debug::LogError(fmt::format("下载出错：文件名：{0}, 错误信息：{1}", data.fileName, data.error));
  // Flattened to one line because it becomes part of a single-line stop report; the log above
  // keeps the full text.
  lastDownloadError_ = data.fileName + ": " + LauncherText::OneLine(data.error);
}

void LoadDll::OnDownloadUpdateFunction(const Assets::DownloadProgress& data) {
  ShowProgressView();
  auto box = TX();
  ProgressLine(box)->text = LauncherText::ProgressText(data.currentDownloadBytes, data.totalDownloadBytes);
  // An empty total would mean dividing by zero, so it counts as no progress. Otherwise 512 of 2048
  // bytes gives 0.25, which fits the slider's range of 0 to 1.
  const float share = data.totalDownloadBytes == 0
                          ? 0.0f
                          : static_cast<float>(data.currentDownloadBytes) / static_cast<float>(data.totalDownloadBytes);
  ProgressSlider(box)->SetValue(share);
  // Passes the raw byte counts to listeners outside the message box, after the box's own figures
  // are up to date.
  LaunchReports::DownloadProgressed.Raise(data);
}

// Shows the result for both outcomes, but only a success leaves a stored record. Moving on or
// showing the failure dialog is left to GetDownload.
void LoadDll::OnDownloadFinishFunction(const Assets::DownloadFinished& data) {
  ShowProgressView();
  const char* word = data.succeeded ? "成功" : "失败";
  StatusLine(TX())->text = std::string("下载") + word;
  Engine::Debug::Log(std::string("下载") + word + " " + std::to_string(downLoadSize));
  if (!data.succeeded) return;
  GetDownloadData record;
  // Whole seconds: 1999 milliseconds are stored as 1, since integer division drops the rest.
  record.time = Engine::Time::UnixMillis() / 1000;
  record.downLoadSize = downLoadSize;
  // The ordered JSON type keeps the fields in the order in which the record's mapping writes them.
  // Each success overwrites the previous record under the same key.
  Engine::PlayerPrefs::SetString(kDownloadRecordKey, nlohmann::ordered_json(record).dump());
}
