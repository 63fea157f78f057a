#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "korvel/engine/Component.h"
#include "korvel/engine/Routine.h"

namespace Engine {
class Button;
class Text;
}  // namespace Engine

/// A loading panel of engine UI that the game code may show (scene type name "LoadPanelUI"):
/// one dialog for two situations, an update-required message and a connection-failed message
/// with a retry, the latter with an announcement fetched from the announcement server; and a
/// hidden gesture on four buttons that switches the in-game log console's popup on.
///
/// Every field is set in the scene. The launcher does not drive this panel.
///
/// Thread: engine main thread only.
class LoadPanelUI : public Engine::Component {
 public:
  /// Clicks each gesture button needs before the gesture completes.
  static constexpr std::int32_t kGestureThreshold = 5;

  std::shared_ptr<Engine::Button> ok;
  std::shared_ptr<Engine::Button> cancel;
  std::shared_ptr<Engine::Button> wuKong;
  std::shared_ptr<Engine::Button> zhuBaJie;
  std::shared_ptr<Engine::Button> ShaSeng;
  std::shared_ptr<Engine::Button> TangSeng;
  std::shared_ptr<Engine::Button> maintenanceOkBtn;
  std::shared_ptr<Engine::GameObject> updateGameObj;
  std::shared_ptr<Engine::GameObject> maintenanceBulletin;
  std::shared_ptr<Engine::Text> hint;
  std::shared_ptr<Engine::Text> hintmaintenance;

  /// Shows the dialog as the update-required message: `ok` does nothing, `cancel` quits.
  void OpenUpdateGame();

  /// Shows the dialog as the connection-failed message: `ok` runs `action` and then hides the
  /// dialog, `cancel` quits. When the internet is reachable it fetches the announcement
  /// ("https://<announcement host>/gonggao.json") into the announcement view; when the fetch
  /// cannot be started it opens the public web page (both deployment settings) instead.
  void OpenNetError(std::function<void()> action);

  /// A new routine that GETs `pageUrl` and, on success, shows the announcement view with the
  /// document's `description`; on failure it logs "Error: " + the request's error and shows
  /// "获取公告时网络发生错误". It does nothing until it is started.
  Engine::Routine GetWebPageText(std::string pageUrl);

 protected:
  void Awake() override;
  void Start() override;
  void Deserialize(Engine::SerializedFields& fields) override;

 private:
  void UpdateGame();
  void CloseGame();
  void TangSengClick();
  void WuJinClick();
  void ZhuBaJieClick();
  void WuKongClick();
  void UpdateNum();
  void AddListener(const std::shared_ptr<Engine::Button>& button, void (LoadPanelUI::*method)());

  std::array<std::int32_t, 4> clickNums{};
};
