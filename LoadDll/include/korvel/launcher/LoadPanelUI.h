#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "korvel/engine/Component.h"
#include "korvel/engine/Routine.h"
#include "korvel/engine/SceneRef.h"

namespace Engine {
class Button;
class Text;
}  // namespace Engine

/// A loading panel of engine UI that the game code may show (scene type name "LoadPanelUI"):
/// one dialog for two situations, an update-required message and a connection-failed message
/// with a retry, the latter with an announcement fetched from the announcement server; and a
/// hidden gesture on four buttons that switches the in-game log console's popup on.
///
/// Every field is set in the scene; the panel checks none of them, and the use of one that is
/// unset raises `Korvel::NullReferenceError` naming it (logged by the engine when it happens in
/// the panel's own steps). The launcher does not drive this panel.
///
/// Thread: engine main thread only.
class LoadPanelUI : public Engine::Component {
 public:
  /// Clicks each gesture button needs before the gesture completes.
  static constexpr std::int32_t kGestureThreshold = 5;

  Engine::SceneRef<Engine::Button> ok{"LoadPanelUI", "ok"};
  Engine::SceneRef<Engine::Button> cancel{"LoadPanelUI", "cancel"};
  Engine::SceneRef<Engine::Button> wuKong{"LoadPanelUI", "wuKong"};
  Engine::SceneRef<Engine::Button> zhuBaJie{"LoadPanelUI", "zhuBaJie"};
  Engine::SceneRef<Engine::Button> ShaSeng{"LoadPanelUI", "ShaSeng"};
  Engine::SceneRef<Engine::Button> TangSeng{"LoadPanelUI", "TangSeng"};
  Engine::SceneRef<Engine::Button> maintenanceOkBtn{"LoadPanelUI", "maintenanceOkBtn"};
  Engine::SceneRef<Engine::GameObject> updateGameObj{"LoadPanelUI", "updateGameObj"};
  Engine::SceneRef<Engine::GameObject> maintenanceBulletin{"LoadPanelUI", "maintenanceBulletin"};
  Engine::SceneRef<Engine::Text> hint{"LoadPanelUI", "hint"};
  Engine::SceneRef<Engine::Text> hintmaintenance{"LoadPanelUI", "hintmaintenance"};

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
  void AddListener(const Engine::SceneRef<Engine::Button>& button, void (LoadPanelUI::*method)());

  std::array<std::int32_t, 4> clickNums{};
};
