#include "korvel/launcher/LoadDll.h"

#include <exception>

#include "detail/LauncherTexts.h"
#include "korvel/assets/DeploymentContent.h"
#include "korvel/bridge/QuickSdkEventHandle.h"
#include "korvel/channel/QuickSDK.h"
#include "korvel/client/ClientManager.h"
#include "korvel/client/SingleCase.h"
#include "korvel/common/DeploymentSettings.h"
#include "korvel/common/Errors.h"
#include "korvel/common/Json.h"
#include "korvel/console/LogConsole.h"
#include "korvel/engine/Android.h"
#include "korvel/engine/Application.h"
#include "korvel/engine/Object.h"
#include "korvel/engine/SerializedFields.h"
#include "korvel/engine/Time.h"
#include "korvel/engine/WebRequest.h"
#include "korvel/launcher/LaunchReports.h"
#include "korvel/launcher/LauncherRecords.h"
#include "korvel/launcher/LoadCryptoHelper.h"
#include "korvel/ui/Button.h"
#include "korvel/ui/Container.h"
#include "korvel/ui/Controller.h"
#include "korvel/ui/Panel.h"
#include "korvel/ui/Stage.h"

namespace {

constexpr const char* kVersionCheckPath = "/api/userRole/getVersion";
// A version reply is a few hundred bytes: anything much larger is refused unread.
constexpr std::size_t kVersionReplyLimit = 16 * 1024;
constexpr const char* kDefaultFont = "思源黑体-BOLD";

// Loading view pages: the page with the hint box, and the hint box's pages.
constexpr int kHintPage = 1;
// Page indices for hintState; they must match the page order of the hint box in the loading view.
constexpr int kHintTooOld = 1;
constexpr int kHintRequestFailed = 2;
constexpr int kHintNoConnection = 3;

void ReportVersionStop(std::string cause) {
  LaunchReports::Stopped.Raise(LaunchReports::Stop{LaunchReports::Stop::Step::VersionCheck, std::move(cause)});
}

// Why a sent check failed, for the stop report: the address and HTTP status, not the reply body.
std::string VersionFailureCause(const std::string& url, const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const Engine::WebRequestError& failure) {
    switch (failure.limitReached()) {
      case Engine::WebRequestLimit::Silence:
      case Engine::WebRequestLimit::Total:
        return "the game server did not answer the version check at " + url +
               " in time: " + LauncherText::OneLine(failure.error()) + " (see the game server's log)";
      case Engine::WebRequestLimit::Redirect:
        return "the version check at " + url + " was not sent on: " + LauncherText::OneLine(failure.error()) +
               " (correct the game server's redirect)";
      default:
        break;
    }
    if (failure.result() == Engine::WebRequestResult::ConnectionError) {
      return "cannot reach the game server for the version check at " + url + ": " +
             LauncherText::OneLine(failure.error()) +
             " (start the game server, or correct the ClientManager's ip and httpPort)";
    }
    if (failure.responseCode() >= 400) {
      return "the version check at " + url + " failed with HTTP status " + std::to_string(failure.responseCode()) +
             " (see the game server's log)";
    }
    return "the version check at " + url + " failed: " + LauncherText::OneLine(failure.error());
  } catch (const std::exception& failure) {
    return "the game server's reply to the version check at " + url +
           " cannot be used: " + LauncherText::OneLine(failure.what());
  } catch (...) {
    return "the version check at " + url + " failed";
  }
}

}  // namespace

// Deployment addresses are only the starting values, with empty text when none is set; Deserialize
// can replace them with the scene's fields.
LoadDll::LoadDll() {
  DefaultHostServer = Korvel::Assets::DeploymentContent::MainUrl().value_or("");
  FallbackHostServer = Korvel::Assets::DeploymentContent::FallbackUrl().value_or("");
}

// Needs a shared_ptr to own the component already, so it cannot be used from the constructor,
// where shared_from_this throws.
std::shared_ptr<LoadDll> LoadDll::Self() { return std::static_pointer_cast<LoadDll>(shared_from_this()); }

void LoadDll::Deserialize(Engine::SerializedFields& fields) {
  // The enum is read through an int that starts at the current mode, so a read that leaves it
  // untouched keeps that mode.
  int mode = static_cast<int>(PlayMode);
  fields.Read("PlayMode", mode);
  PlayMode = static_cast<Korvel::Assets::PlayMode>(mode);
  fields.Read("DefaultHostServer", DefaultHostServer);
  fields.Read("FallbackHostServer", FallbackHostServer);
  fields.Read("HotDllName", HotDllName);
  fields.Read("AOTMetaAssemblyNames", AOTMetaAssemblyNames);
}

// ---- the log hook ---------------------------------------------------------------------------

void LoadDll::Awake() {
  Engine::Debug::logMessageReceived += {this, &LoadDll::HandleLog};
  hooked_ = true;
}

void LoadDll::HandleLog(const std::string& logString, const std::string& stackTrace, Engine::LogType type) {
  (void)logString;
  (void)stackTrace;
  // Ordinary log lines and warnings leave the hook in place; the first Error or Exception line
  // uses it up.
  if (type != Engine::LogType::Error && type != Engine::LogType::Exception) return;
  // Detached before the console is touched, so the popup is enabled from here at most once per
  // hook. Clearing hooked_ tells OnDestroy that nothing is left to remove.
  Engine::Debug::logMessageReceived -= {this, &LoadDll::HandleLog};
  hooked_ = false;
  if (auto console = Console::LogConsole::Instance()) console->SetPopupEnabled(true);
}

void LoadDll::OnDestroy() {
  // The hook and the channel handlers call into this component: they go with it.
  if (hooked_) Engine::Debug::logMessageReceived -= {this, &LoadDll::HandleLog};
  hooked_ = false;
  // A component destroyed before InitSdk, or whose Start threw, has no channel handlers to detach.
  if (subscribed_) {
    QuickSdkEventHandle::OnInitFailed -= {this, &LoadDll::OnInitFailed};
    QuickSdkEventHandle::OnInitSuccess -= {this, &LoadDll::OnInitSuccess};
  }
  subscribed_ = false;
}

// ---- start ----------------------------------------------------------------------------------

void LoadDll::Start() {
  Ui::Config::defaultFont = kDefaultFont;

  auto panel = Engine::Object::FindObjectOfType<Ui::Panel>();
  if (!panel) throw Korvel::NullReferenceError("LoadDll: the scene holds no UI panel for the loading view");
  loadUI = panel->ui();
  if (!loadUI) throw Korvel::NullReferenceError("LoadDll: the loading view's panel has no component");
  loadController = loadUI->GetControllerAt(0);

  // Children and controllers are found by position, so reordering them in the loading view breaks
  // this binding: child 4 is the hint box, and its children 2 and 3 are the update and quit
  // buttons.
  auto hintBox = loadUI->GetChildAt(4)->AsContainer();
  if (!hintBox) throw Korvel::InvalidCastError("LoadDll: child 4 of the loading view is not a component");
  hintState = hintBox->GetControllerAt(0);

  auto updateButton = hintBox->GetChildAt(2)->AsButton();
  auto quitButton = hintBox->GetChildAt(3)->AsButton();
  if (!updateButton || !quitButton)
    throw Korvel::InvalidCastError("LoadDll: the hint box's children 2 and 3 must be buttons");
  // The click handlers hold a weak reference, so the buttons do not keep this component in memory,
  // and a click after it is gone does nothing.
  std::weak_ptr<LoadDll> weak = Self();
  updateButton->onClick += [weak] {
    if (auto self = weak.lock()) self->UpdateGame();
  };
  quitButton->onClick += [weak] {
    if (auto self = weak.lock()) self->QuitGame();
  };

  // The lookup falls back to searching the loaded objects, so it does not depend on the
  // ClientManager having registered itself first.
  auto clientManager = SingleCase<ClientManager>::I();
  if (!clientManager) throw Korvel::NullReferenceError("LoadDll: the scene holds no ClientManager");
  url = clientManager->GetHttpUrl() + kVersionCheckPath;
  // Comes last because a successful initialisation leads to CheckVersion, which uses url,
  // loadController and hintState. An exception thrown above also leaves no channel handler
  // attached.
  InitSdk();
}

// ---- channel SDK initialisation ---------------------------------------------------------------

void LoadDll::InitSdk() {
  Engine::Debug::Log(Engine::Time::LocalDateTimeText() + " start InitSdk");
  // Both handlers are attached before init(), so a result raised during that call is not missed.
  QuickSdkEventHandle::OnInitFailed += {this, &LoadDll::OnInitFailed};
  QuickSdkEventHandle::OnInitSuccess += {this, &LoadDll::OnInitSuccess};
  subscribed_ = true;
  Channel::QuickSDK::getInstance().init();
}

void LoadDll::OnInitFailed(std::shared_ptr<Channel::ErrorMsg> msg) {
  // A null message or one without text is logged with an empty reason.
  const std::string text = msg && msg->errMsg ? *msg->errMsg : std::string();
  Engine::Debug::LogError(Engine::Time::LocalDateTimeText() + " dll OnInitFailed Error: " + text);
  Channel::QuickSDK::getInstance().reInit();
}

void LoadDll::OnInitSuccess() {
  Engine::Debug::Log(Engine::Time::LocalDateTimeText() + " dll OnInitSuccess  ");
  InitGame();
}

// ---- the version check -------------------------------------------------------------------------

void LoadDll::InitGame() {
  // Runs up to the request's completion; the task frees itself when it ends.
  CheckVersion();
}

Korvel::Task<void> LoadDll::CheckVersion() {
  const std::shared_ptr<LoadDll> self = Self();
  std::shared_ptr<Engine::WebRequest> request;
  LaunchReports::StepBegan.Raise(LaunchReports::Step::VersionCheck);
  try {
    Engine::Debug::Log(Engine::Time::LocalDateTimeText() + " start check vesion");
    GetVersionData data;
    data.type = 1;
    data.sign = LoadCryptoHelper::Encrypt(data, Korvel::DeploymentSettings::Get(Korvel::SettingKeys::AesKey),
                                          Korvel::DeploymentSettings::Get(Korvel::SettingKeys::AesIv));
    const std::string body = nlohmann::ordered_json(data).dump();
    request = Engine::WebRequest::Post(url, body, "application/json");
    request->limits.maxReplyBytes = kVersionReplyLimit;
  } catch (...) {
    // Nothing was sent: the loading view stays as it is.
    const std::exception_ptr error = std::current_exception();
    Engine::Debug::LogException(error);
    ReportVersionStop("the version check cannot be signed: " +
                      LauncherText::OneLine(Engine::DescribeException(error, Engine::ExceptionDetail::Message)) +
                      " (check aes.key and aes.iv in the deployment settings)");
    co_return;
  }

  std::exception_ptr failure;
  bool connectionError = false;
  try {
    std::shared_ptr<Engine::WebRequest> done = co_await request->SendWebRequest();
    if (!Engine::IsAlive(self)) co_return;
    JudgeVersion(done->downloadText());
  } catch (const Engine::WebRequestError& error) {
    connectionError = error.result() == Engine::WebRequestResult::ConnectionError;
    failure = std::current_exception();
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure || !Engine::IsAlive(self)) co_return;
  loadController->SetSelectedIndex(kHintPage);
  hintState->SetSelectedIndex(connectionError ? kHintNoConnection : kHintRequestFailed);
  Engine::Debug::LogError(Engine::Time::LocalDateTimeText() +
                          " Error: " + Engine::DescribeException(failure, Engine::ExceptionDetail::Message));
  ReportVersionStop(VersionFailureCause(url, failure));
}

void LoadDll::JudgeVersion(const std::string& replyText) {
  const StatuCodeData status = LauncherText::ReadVersionReply(replyText);
  // This is the code inside the reply body, separate from the HTTP status, which the request layer
  // has handled by now.
  if (status.code != 200) {
    loadController->SetSelectedIndex(kHintPage);
    ReportVersionStop("the version check at " + url + " answered code " + std::to_string(status.code) +
                      " instead of 200: the game server refused it (see its log)");
    return;
  }
  const std::int32_t installed = GetVersionCode();
  const std::int32_t required = LauncherText::RequiredVersion(status.data);
  // An equal version passes: with 12 required, an installed 12 starts the download, while 11 gets
  // the too-old hint.
  if (installed >= required) {
    StartCoroutine(DownLoadAssetsByPackage());
    return;
  }
  loadController->SetSelectedIndex(kHintPage);
  hintState->SetSelectedIndex(kHintTooOld);
  ReportVersionStop("this build's version code " + std::to_string(installed) + " is below the " +
                    std::to_string(required) + " the game server at " + url + " requires: install a newer build");
}

std::int32_t LoadDll::GetVersionCode() {
  // Walks the Java side from the current activity to its package manager and asks for this app's
  // own package info; flags 0 request no extra sections, and versionCode is present without them.
  Engine::AndroidJavaClass player(Engine::AndroidJavaClass::PlayerClassName);
  auto activity = player.GetStatic<Engine::JavaObject>("currentActivity");
  auto packageManager = activity->Call<Engine::JavaObject>("getPackageManager");
  auto packageName = activity->Call<std::string>("getPackageName");
  auto packageInfo = packageManager->Call<Engine::JavaObject>("getPackageInfo", packageName, 0);
  Engine::Debug::Log("获取code完成");
  return packageInfo->Get<int>("versionCode");
}

void LoadDll::UpdateGame() {}

void LoadDll::QuitGame() { Engine::Application::Quit(); }
