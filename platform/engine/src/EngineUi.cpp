/*
 * Loads the UI components and carries out clicks, value changes and text entry on them. The
 * Deserialize functions read fields by name and let the events read their stored calls; afterwards
 * Button, Slider and InputField fire those events from their own methods. Loading writes the
 * values directly and so raises no change event.
 */
#include <algorithm>

#include "korvel/engine/SerializedFields.h"
#include "korvel/engine/ui/Button.h"
#include "korvel/engine/ui/Canvas.h"
#include "korvel/engine/ui/InputField.h"
#include "korvel/engine/ui/RectTransform.h"
#include "korvel/engine/ui/Slider.h"
#include "korvel/engine/ui/Text.h"

namespace Engine {

namespace {

// Counts the bytes that are not UTF-8 continuation bytes (binary 10xxxxxx), so a two-byte letter
// such as C3 A9 counts once.
std::size_t CodePoints(const std::string& text) {
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// The first `count` code points of `text`.
std::string FirstCodePoints(const std::string& text, std::size_t count) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      // Cuts just before the lead byte of the first code point too many, so no sequence is split.
      // For "a", C3 A9, "b" and a count of 2, the cut falls at byte 3.
      if (seen == count) return text.substr(0, i);
      ++seen;
    }
  }
  return text;
}

}  // namespace

void RectTransform::Deserialize(SerializedFields& fields) {
  fields.Read("anchorMin", anchorMin);
  fields.Read("anchorMax", anchorMax);
  fields.Read("pivot", pivot);
  fields.Read("sizeDelta", sizeDelta);
  fields.Read("anchoredPosition", anchoredPosition);
}

void Canvas::Deserialize(SerializedFields& fields) {
  // The enum is read as its integer value, starting from the current mode.
  int mode = static_cast<int>(renderMode);
  fields.Read("renderMode", mode);
  renderMode = static_cast<RenderMode>(mode);
  fields.Ref("worldCamera", worldCamera);
  fields.Read("sortingOrder", sortingOrder);
}

void Text::Deserialize(SerializedFields& fields) {
  fields.Read("text", text);
  int anchor = static_cast<int>(alignment);
  fields.Read("alignment", anchor);
  alignment = static_cast<TextAnchor>(anchor);
  fields.Read("fontSize", fontSize);
  fields.Read("color", color);
  fields.Read("font", font);
}

// Returns true only if the event was fired; a button that is destroyed, not interactable or
// inactive through a parent ignores the click.
bool Button::Click() {
  auto owner = gameObject();
  if (!interactable || IsDestroyed() || !owner || !owner->activeInHierarchy()) return false;
  onClick.Invoke();
  return true;
}

std::string Button::Label() const {
  auto owner = gameObject();
  if (!owner) return {};
  auto label = owner->GetComponentInChildren<Text>(true);
  return label ? label->text : std::string();
}

void Button::Deserialize(SerializedFields& fields) {
  fields.Read("interactable", interactable);
  onClick.ReadStoredCalls(fields, "onClick");
}

void Slider::SetValue(float value) {
  // std::clamp needs its lower bound first, so the limits are ordered here and may be given
  // reversed: with minValue 10 and maxValue 0, a value of 12 becomes 10.
  const float clamped = std::clamp(value, std::min(minValue, maxValue), std::max(minValue, maxValue));
  // Compares after clamping, so pushing further past a limit fires nothing. This also stops a
  // handler that sets the same value again from looping.
  if (clamped == value_) return;
  value_ = clamped;
  onValueChanged.Invoke(value_);
}

// Equal limits give 0 rather than a division by zero. Reversed limits still work: from 10 to 0, a
// value of 7.5 gives -2.5 / -10 = 0.25.
float Slider::normalizedValue() const noexcept {
  if (maxValue == minValue) return 0;
  return (value_ - minValue) / (maxValue - minValue);
}

void Slider::Deserialize(SerializedFields& fields) {
  // The limits must be read before the value, which is clamped to them.
  fields.Read("minValue", minValue);
  fields.Read("maxValue", maxValue);
  float stored = value_;
  fields.Read("value", stored);
  value_ = std::clamp(stored, std::min(minValue, maxValue), std::max(minValue, maxValue));
  onValueChanged.ReadStoredCalls(fields, "onValueChanged");
}

void InputField::SetText(const std::string& text) {
  // Done before the equality test, so a display that has drifted from text_ is corrected even when
  // the text itself is unchanged.
  if (textComponent) textComponent->text = text;
  if (text == text_) return;
  text_ = text;
  onValueChanged.Invoke(text_);
}

// Replaces the whole text rather than appending to it. The limit counts code points, not bytes,
// and zero or less means no limit; SetText itself applies none.
void InputField::Type(const std::string& text) {
  if (characterLimit > 0 && CodePoints(text) > static_cast<std::size_t>(characterLimit)) {
    SetText(FirstCodePoints(text, static_cast<std::size_t>(characterLimit)));
  } else {
    SetText(text);
  }
}

void InputField::EndEdit() { onEndEdit.Invoke(text_); }

// Deserialize fills text_ without touching the display, so the two are brought together here.
void InputField::Awake() {
  if (textComponent) textComponent->text = text_;
}

void InputField::Deserialize(SerializedFields& fields) {
  fields.Ref("textComponent", textComponent);
  fields.Ref("placeholder", placeholder);
  fields.Read("characterLimit", characterLimit);
  fields.Read("text", text_);
  onValueChanged.ReadStoredCalls(fields, "onValueChanged");
  onEndEdit.ReadStoredCalls(fields, "onEndEdit");
}

}  // namespace Engine
