#pragma once

#include <string>

#include "korvel/common/Event.h"
#include "korvel/engine/Math.h"
#include "korvel/ui/Element.h"

namespace Ui {

enum class AlignType : int { Left = 0, Center = 1, Right = 2 };

/// How a text is drawn.
struct TextFormat {
  int size = 12;
  Engine::Color color{0, 0, 0, 1};
  AlignType align = AlignType::Left;
  /// Empty for the default font (`Config::defaultFont`).
  std::string font;
};

/// Stands in for the UI toolkit's text field.
///
/// Thread: engine main thread only.
class TextField : public Element {
 public:
  TextFormat textFormat;

  [[nodiscard]] const std::string& text() const noexcept { return text_; }
  virtual void SetText(const std::string& text) { text_ = text; }

 protected:
  std::string text_;
};

/// Stands in for the UI toolkit's text input: the text, a caret, a maximum length, a prompt shown while it
/// is empty, and the stage's focus. Positions and lengths count characters (UTF-8 code points).
///
/// Thread: engine main thread only.
class TextInput : public TextField {
 public:
  /// Shown while the text is empty.
  std::string promptText;
  /// Most characters a user may enter; 0 for no limit. Text set by code is not cut.
  int maxLength = 0;
  bool displayAsPassword = false;
  bool editable = true;

  /// Sets the text; the caret stays where it was, or moves to the end when it is beyond it.
  void SetText(const std::string& text) override;

  [[nodiscard]] int caretPosition() const noexcept { return caret_; }
  /// Moves the caret, clamped to 0 to the text's length.
  void SetCaretPosition(int position);

  [[nodiscard]] bool focused() const;
  void RequestFocus();

  /// What a user's typing does at the caret: inserts `text` (cut to `maxLength`), moves the
  /// caret behind it and raises `onChanged`. Nothing happens when the input is not editable.
  void ReplaceSelection(const std::string& text);

  /// Raised after a user changed the text.
  Korvel::Event<> onChanged;
  Korvel::Event<> onFocusIn;
  Korvel::Event<> onFocusOut;

  /// Characters in the text.
  [[nodiscard]] int length() const;

 private:
  int caret_ = 0;
};

}  // namespace Ui
