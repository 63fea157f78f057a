#pragma once

#include <memory>
#include <string>

#include "korvel/webinput/IInputField.h"

namespace Ui {
class TextInput;
}

/// Presents one UI-toolkit text input to the browser text-input package.
///
/// Text, caret, focus, maximum length and font size are forwarded to the wrapped input; the
/// package's other questions get fixed answers: standard content, single line, read-only, no
/// select-all on focus, mobile support on, placeholder "|" and an empty screen rectangle. A
/// selection is never reported: both ends read the caret, and moving either end moves the caret.
///
/// Built by the game code; nothing else constructs it.
///
/// Thread: engine main thread only.
class WrappedToolkitInputField final : public WebInput::IInputField {
 public:
  /// Wraps `input` for good. A null input is kept as it is: the fixed answers still work, and
  /// every operation that reaches the input raises `Korvel::NullReferenceError`.
  explicit WrappedToolkitInputField(std::shared_ptr<Ui::TextInput> input);

  [[nodiscard]] WebInput::ContentType contentType() const override;
  [[nodiscard]] WebInput::LineType lineType() const override;
  [[nodiscard]] int fontSize() const override;
  [[nodiscard]] std::string text() const override;
  void SetText(const std::string& value) override;
  [[nodiscard]] std::string placeholder() const override;
  [[nodiscard]] int characterLimit() const override;
  [[nodiscard]] int caretPosition() const override;
  [[nodiscard]] bool isFocused() const override;
  [[nodiscard]] int selectionFocusPosition() const override;
  void SetSelectionFocusPosition(int value) override;
  [[nodiscard]] int selectionAnchorPosition() const override;
  void SetSelectionAnchorPosition(int value) override;
  [[nodiscard]] bool ReadOnly() const override;
  [[nodiscard]] bool OnFocusSelectAll() const override;
  [[nodiscard]] bool EnableMobileSupport() const override;
  [[nodiscard]] WebInput::Rect GetScreenCoordinates() const override;
  void ActivateInputField() override;
  void DeactivateInputField() override;
  void Rebuild() override;

 private:
  /// The wrapped input; raises `Korvel::NullReferenceError` when there is none.
  [[nodiscard]] Ui::TextInput& Input() const;

  std::shared_ptr<Ui::TextInput> curInput;
};
