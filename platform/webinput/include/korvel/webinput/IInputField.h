#pragma once

#include <string>

#include "korvel/webinput/ContentType.h"
#include "korvel/webinput/Rect.h"

namespace WebInput {

/// The interface through which the browser text-input package reads and drives an input field
/// it serves: the package lays a browser text element over the field, mirrors the field's text,
/// caret and selection into it and writes the user's edits back.
///
/// The operations are declared in the package's slot order; a property's reading and writing
/// halves are separate operations. Text is UTF-8; positions count characters of the field's text.
///
/// Thread: the engine's main thread; the package calls nothing from elsewhere.
class IInputField {
 public:
  virtual ~IInputField() = default;

  /// The kind of text the field takes.
  [[nodiscard]] virtual ContentType contentType() const = 0;
  /// How the field treats line breaks.
  [[nodiscard]] virtual LineType lineType() const = 0;
  /// The font size the browser element should use.
  [[nodiscard]] virtual int fontSize() const = 0;
  /// The field's whole text.
  [[nodiscard]] virtual std::string text() const = 0;
  /// Replaces the field's whole text (the package writes the user's edits through it).
  virtual void SetText(const std::string& value) = 0;
  /// The text shown while the field is empty.
  [[nodiscard]] virtual std::string placeholder() const = 0;
  /// The most characters the field takes; 0 means no limit.
  [[nodiscard]] virtual int characterLimit() const = 0;
  /// The caret's position in the text.
  [[nodiscard]] virtual int caretPosition() const = 0;
  /// Whether the field has the input focus.
  [[nodiscard]] virtual bool isFocused() const = 0;
  /// The moving end of the selection.
  [[nodiscard]] virtual int selectionFocusPosition() const = 0;
  virtual void SetSelectionFocusPosition(int value) = 0;
  /// The fixed end of the selection.
  [[nodiscard]] virtual int selectionAnchorPosition() const = 0;
  virtual void SetSelectionAnchorPosition(int value) = 0;
  /// Whether the browser element must refuse edits.
  [[nodiscard]] virtual bool ReadOnly() const = 0;
  /// Whether gaining focus selects the whole text.
  [[nodiscard]] virtual bool OnFocusSelectAll() const = 0;
  /// Whether the package serves the field on mobile browsers too.
  [[nodiscard]] virtual bool EnableMobileSupport() const = 0;
  /// Where the field lies on screen, so the browser element can be placed over it.
  [[nodiscard]] virtual Rect GetScreenCoordinates() const = 0;
  /// Asks the field to take the input focus.
  virtual void ActivateInputField() = 0;
  /// Asks the field to give up the input focus.
  virtual void DeactivateInputField() = 0;
  /// Asks the field to redraw after the package changed it.
  virtual void Rebuild() = 0;

 protected:
  IInputField() = default;
  IInputField(const IInputField&) = default;
  IInputField& operator=(const IInputField&) = default;
};

}  // namespace WebInput
