#include "korvel/launcher/LoadPanelUI.h"

#include <exception>

#include "korvel/common/DeploymentSettings.h"
#include "korvel/common/Errors.h"
#include "korvel/common/Json.h"
#include "korvel/console/LogConsole.h"
#include "korvel/engine/Application.h"
#include "korvel/engine/Debug.h"
#include "korvel/engine/SerializedFields.h"
#include "korvel/engine/WebRequest.h"
#include "korvel/engine/ui/Button.h"
#include "korvel/engine/ui/Text.h"
#include "korvel/launcher/LauncherRecords.h"

namespace {

constexpr const char* kUpdateText = "亲爱的玩家，游戏更新内容，需要更新游戏，带来不便十分抱歉。";
constexpr const char* kNetErrorText = "连接服务器失败，需要重试吗？";
constexpr const char* kFetchFailedText = "获取公告时网络发生错误";
// An announcement is a short notice: a document much larger is refused unread.
constexpr std::size_t kAnnouncementLimit = 64 * 1024;

// The announcement document always comes over TLS from the configured host.
std::string AnnouncementUrl() {
  return "https://" + Korvel::DeploymentSettings::Get(Korvel::SettingKeys::AnnouncementHost) + "/gonggao.json";
}

}  // namespace

void LoadPanelUI::Deserialize(Engine::SerializedFields& fields) {
  fields.Ref(ok);
  fields.Ref(cancel);
  fields.Ref(wuKong);
  fields.Ref(zhuBaJie);
  fields.Ref(ShaSeng);
  fields.Ref(TangSeng);
  fields.Ref(maintenanceOkBtn);
  fields.Ref(updateGameObj);
  fields.Ref(maintenanceBulletin);
  fields.Ref(hint);
  fields.Ref(hintmaintenance);
}

// The button stores a callback that may outlive this panel, so the panel is captured weakly and a
// click after its release does nothing. Needs the panel to be owned by a shared_ptr already,
// because shared_from_this throws otherwise.
void LoadPanelUI::AddListener(const Engine::SceneRef<Engine::Button>& button, void (LoadPanelUI::*method)()) {
  std::weak_ptr<LoadPanelUI> weak = std::static_pointer_cast<LoadPanelUI>(shared_from_this());
  button->onClick.AddListener([weak, method] {
    if (auto self = weak.lock()) ((*self).*method)();
  });
}

void LoadPanelUI::Awake() {
  clickNums = {0, 0, 0, 0};
  updateGameObj->SetActive(false);
}

void LoadPanelUI::Start() {
  AddListener(cancel, &LoadPanelUI::CloseGame);
  AddListener(wuKong, &LoadPanelUI::WuKongClick);
  AddListener(zhuBaJie, &LoadPanelUI::ZhuBaJieClick);
  AddListener(ShaSeng, &LoadPanelUI::WuJinClick);
  AddListener(TangSeng, &LoadPanelUI::TangSengClick);
  AddListener(maintenanceOkBtn, &LoadPanelUI::CloseGame);
}

void LoadPanelUI::OpenUpdateGame() {
  updateGameObj->SetActive(true);
  // The dialog is reused, so listeners left by Start or by an earlier opening are dropped first;
  // otherwise one click would run old and new actions together.
  ok->onClick.RemoveAllListeners();
  cancel->onClick.RemoveAllListeners();
  AddListener(cancel, &LoadPanelUI::CloseGame);
  AddListener(ok, &LoadPanelUI::UpdateGame);
  hint->text = kUpdateText;
}

// Offers a retry through the given action, which may be empty; ok then only hides the dialog. The
// bulletin fetch below runs without waiting for the player's choice.
void LoadPanelUI::OpenNetError(std::function<void()> action) {
  updateGameObj->SetActive(true);
  ok->onClick.RemoveAllListeners();
  cancel->onClick.RemoveAllListeners();
  ok->onClick.AddListener([action = std::move(action)] {
    if (action) action();
  });
  // Holds the dialog object itself weakly, so the button's callback neither keeps it alive nor
  // depends on this panel still existing.
  std::weak_ptr<Engine::GameObject> dialog = updateGameObj.Get();
  ok->onClick.AddListener([dialog] {
    if (auto shown = dialog.lock()) shown->SetActive(false);
  });
  AddListener(cancel, &LoadPanelUI::CloseGame);
  hint->text = kNetErrorText;

  // With no network the dialog stays up but no announcement is requested.
  if (Engine::Application::internetReachability() == Engine::NetworkReachability::NotReachable) return;
  try {
    StartCoroutine(GetWebPageText(AnnouncementUrl()));
  } catch (...) {
    // The announcement cannot be fetched: show the public page in the browser instead (only an
    // http or https address is ever opened, never through a shell).
    if (auto page = Korvel::DeploymentSettings::Find(Korvel::SettingKeys::PublicWebPage)) {
      Engine::Application::OpenURL(*page);
    }
  }
}

Engine::Routine LoadPanelUI::GetWebPageText(std::string pageUrl) {
  auto request = Engine::WebRequest::Get(std::move(pageUrl));
  request->limits.maxReplyBytes = kAnnouncementLimit;
  co_await request->SendWebRequest();
  if (request->result() == Engine::WebRequestResult::Success) {
    const std::string text = request->downloadText();
    maintenanceBulletin->SetActive(true);
    const nlohmann::json document = Korvel::ParseJson(text);
    if (!document.is_object()) {
      throw Korvel::NullReferenceError("the announcement is not a record (it holds " + Korvel::DescribeJson(document) +
                                       ")");
    }
    const auto bulletin = document.get<MaintenanceBulletinDate>();
    hintmaintenance->text = bulletin.description.value_or("");
  } else {
    Engine::Debug::LogError("Error: " + request->error());
    hintmaintenance->text = kFetchFailedText;
  }
}

void LoadPanelUI::UpdateGame() {}

void LoadPanelUI::CloseGame() { Engine::Application::Quit(); }

void LoadPanelUI::TangSengClick() {
  ++clickNums[0];
  UpdateNum();
}

void LoadPanelUI::WuJinClick() {
  ++clickNums[1];
  UpdateNum();
}

void LoadPanelUI::ZhuBaJieClick() {
  ++clickNums[2];
  UpdateNum();
}

void LoadPanelUI::WuKongClick() {
  ++clickNums[3];
  UpdateNum();
}

// The gesture counts as complete once all four counters reach kGestureThreshold, in whatever order
// the clicks came. Nothing here resets the counters, so later clicks enable the popup again.
void LoadPanelUI::UpdateNum() {
  for (std::int32_t count : clickNums) {
    if (count < kGestureThreshold) return;
  }
  // Without a log console in the scene the completed gesture does nothing.
  if (auto console = Console::LogConsole::Instance()) console->SetPopupEnabled(true);
}
