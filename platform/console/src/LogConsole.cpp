/*
 * Gathers engine log lines into a bounded history by staying subscribed to the engine's log event
 * from waking until destruction.
 */
#include "korvel/console/LogConsole.h"

#include "korvel/engine/ComponentRegistry.h"
#include "korvel/engine/SerializedFields.h"

namespace Console {

std::shared_ptr<LogConsole> LogConsole::Instance() { return Engine::Object::FindObjectOfType<LogConsole>(true); }

void LogConsole::SetPopupEnabled(bool enabled) {
  if (popup_enabled_ == enabled) return;
  popup_enabled_ = enabled;
  onPopupChanged.Raise(enabled);
}

void LogConsole::Awake() {
  // Kept in a member because `OnDestroy` must hand the same delegate to `Unsubscribe`.
  hook_ = Korvel::Delegate<void(const std::string&, const std::string&, Engine::LogType)>(this, &LogConsole::OnLog);
  Engine::Debug::logMessageReceived.Subscribe(hook_);
}

void LogConsole::OnDestroy() { Engine::Debug::logMessageReceived.Unsubscribe(hook_); }

void LogConsole::OnLog(const std::string& message, const std::string& stack, Engine::LogType type) {
  // Added before trimming, so at capacity 500 the 501st line pushes out the oldest, and at
  // capacity 0 nothing stays.
  entries_.push_back({message, stack, type});
  while (entries_.size() > capacity && !entries_.empty()) entries_.pop_front();
}

void LogConsole::Deserialize(Engine::SerializedFields& fields) {
  fields.Read("capacity", capacity);
  // Sets the field directly, so a stored value raises no `onPopupChanged`.
  fields.Read("popupEnabled", popup_enabled_);
}

void RegisterComponentTypes() { Engine::ComponentRegistry::Register<LogConsole>("LogConsole"); }

namespace {
const bool registered = (RegisterComponentTypes(), true);
}  // namespace

}  // namespace Console
