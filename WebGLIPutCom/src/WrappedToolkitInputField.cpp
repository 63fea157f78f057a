#include "WebGLIPutCom/WrappedToolkitInputField.h"

#include <utility>

#include "korvel/common/Errors.h"
#include "korvel/ui/TextField.h"

namespace {
// Shown by the browser element while it is empty, whatever the toolkit input's own prompt.
constexpr const char* kPlaceholder = "|";
}  // namespace

WrappedToolkitInputField::WrappedToolkitInputField(std::shared_ptr<Ui::TextInput> input) : curInput(std::move(input)) {}

Ui::TextInput& WrappedToolkitInputField::Input() const {
  if (!curInput) throw Korvel::NullReferenceError("WrappedToolkitInputField wraps no text input");
  return *curInput;
}

WebInput::ContentType WrappedToolkitInputField::contentType() const { return WebInput::ContentType::Standard; }

WebInput::LineType WrappedToolkitInputField::lineType() const { return WebInput::LineType::SingleLine; }

int WrappedToolkitInputField::fontSize() const { return Input().textFormat.size; }

std::string WrappedToolkitInputField::text() const { return Input().text(); }

void WrappedToolkitInputField::SetText(const std::string& value) { Input().SetText(value); }

std::string WrappedToolkitInputField::placeholder() const { return kPlaceholder; }

int WrappedToolkitInputField::characterLimit() const { return Input().maxLength; }

int WrappedToolkitInputField::caretPosition() const { return Input().caretPosition(); }

bool WrappedToolkitInputField::isFocused() const { return Input().focused(); }

// The package may not keep a selection: both of its ends are the toolkit input's caret.
int WrappedToolkitInputField::selectionFocusPosition() const { return Input().caretPosition(); }

void WrappedToolkitInputField::SetSelectionFocusPosition(int value) { Input().SetCaretPosition(value); }

int WrappedToolkitInputField::selectionAnchorPosition() const { return Input().caretPosition(); }

void WrappedToolkitInputField::SetSelectionAnchorPosition(int value) { Input().SetCaretPosition(value); }

// Fixed answers: the package must not edit the text on its own nor select it all on focus, and
// serves the input on mobile browsers as well.
bool WrappedToolkitInputField::ReadOnly() const { return true; }

bool WrappedToolkitInputField::OnFocusSelectAll() const { return false; }

bool WrappedToolkitInputField::EnableMobileSupport() const { return true; }

WebInput::Rect WrappedToolkitInputField::GetScreenCoordinates() const { return {}; }

void WrappedToolkitInputField::ActivateInputField() {}

void WrappedToolkitInputField::DeactivateInputField() {}

void WrappedToolkitInputField::Rebuild() {}
