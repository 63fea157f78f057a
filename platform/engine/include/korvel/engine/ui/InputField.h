#pragma once

#include <memory>
#include <string>

#include "korvel/engine/Component.h"
#include "korvel/engine/ui/PersistentEvent.h"
#include "korvel/engine/ui/Text.h"

namespace Engine {

/// Stands in for the engine UI's input field: a one-line text entry. `textComponent` shows the text; every change of
/// the text raises `onValueChanged` with the whole new text.
///
/// Thread: engine main thread only.
class InputField : public Component {
 public:
  std::shared_ptr<Text> textComponent;
  std::shared_ptr<Text> placeholder;
  /// Most characters (UTF-8 code points) the user may enter; 0 for no limit.
  int characterLimit = 0;
  PersistentEvent<const std::string&> onValueChanged;
  PersistentEvent<const std::string&> onEndEdit;

  [[nodiscard]] const std::string& text() const noexcept { return text_; }
  /// Sets the text (as code does: no limit applied); raises `onValueChanged` when it changed.
  void SetText(const std::string& text);
  /// What a user's typing does: the text with `characterLimit` applied.
  void Type(const std::string& text);
  /// The user leaves the field: raises `onEndEdit`.
  void EndEdit();

 protected:
  void Awake() override;
  void Deserialize(SerializedFields& fields) override;

 private:
  std::string text_;
};

}  // namespace Engine
