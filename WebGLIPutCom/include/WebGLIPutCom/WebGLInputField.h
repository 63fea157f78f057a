#pragma once

#include <functional>
#include <memory>
#include <string>

#include "WebGLIPutCom/WebGLInputFieldCom.h"

namespace Ui {
class TextInput;
}

/// Lays engine input fields over UI-toolkit text inputs. Called by the game code.
///
/// Thread: engine main thread only.
class WebGLInputField {
 public:
  WebGLInputField() = delete;

  /// Name of the built-in resource every overlay is made from.
  static constexpr const char* ResourceName = "WebGlInputPre";

  /// Covers `form` with a new overlay made from the built-in resource "WebGlInputPre" and
  /// returns the overlay's component.
  ///
  /// The overlay is held by a new toolkit graph inserted into the form's parent directly above
  /// the form (child index + 1) with the form's pivot, size and position; the overlay's
  /// rectangle takes the graph's pivot and size. The form is hidden; the overlay's text takes
  /// the form's horizontal alignment (always vertically middle), font size and colour, but not
  /// its text, length limit, content type or font. `action` hears the overlay's whole new text
  /// at every change; the form's text is never updated. Each call makes a new overlay.
  ///
  /// Failures raise to the caller and leave the form untouched:
  /// - no resource "WebGlInputPre": `Korvel::ArgumentNullError`, nothing is made;
  /// - a resource whose root carries no `WebGLInputFieldCom`: `Korvel::NullReferenceError`, the
  ///   copy is destroyed again;
  /// - a resource without a canvas, rectangle transform, input field or text component, and a
  ///   null or parentless form: `Korvel::NullReferenceError`, the instance stays at the scene's
  ///   root, unplaced and unwired (a missing canvas is also logged by the engine as the wake
  ///   step's error).
  ///
  /// Precondition: `form` is a child of a toolkit component. An empty `action` adds no listener.
  static std::shared_ptr<WebGLInputFieldCom> CreaWebInput(const std::shared_ptr<Ui::TextInput>& form,
                                                          std::function<void(const std::string&)> action);
};
