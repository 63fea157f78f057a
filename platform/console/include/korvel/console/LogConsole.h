#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <string>

#include "korvel/common/Event.h"
#include "korvel/engine/Component.h"
#include "korvel/engine/Debug.h"

namespace Console {

/// Stands in for the in-game log console: a scene component (scene type name "LogConsole") that keeps the
/// latest engine log lines and has a popup that shows them. The popup is off until something
/// switches it on; a presenter watches `onPopupChanged`.
///
/// Thread: engine main thread only.
class LogConsole : public Engine::Component {
 public:
  struct Entry {
    std::string message;
    std::string stackTrace;
    Engine::LogType type;
  };

  /// The live console of the scene, or null when the scene has none.
  [[nodiscard]] static std::shared_ptr<LogConsole> Instance();

  [[nodiscard]] bool popupEnabled() const noexcept { return popup_enabled_; }
  /// Switches the popup on or off; raises `onPopupChanged` when it changed.
  void SetPopupEnabled(bool enabled);
  Korvel::Event<bool> onPopupChanged;

  /// Lines kept (oldest first); at most `capacity`.
  [[nodiscard]] const std::deque<Entry>& entries() const noexcept { return entries_; }
  std::size_t capacity = 500;

 protected:
  void Awake() override;
  void OnDestroy() override;
  void Deserialize(Engine::SerializedFields& fields) override;

 private:
  void OnLog(const std::string& message, const std::string& stack, Engine::LogType type);

  bool popup_enabled_ = false;
  std::deque<Entry> entries_;
  Korvel::Delegate<void(const std::string&, const std::string&, Engine::LogType)> hook_;
};

/// Registers the console's scene component type; safe to call more than once.
void RegisterComponentTypes();

}  // namespace Console
