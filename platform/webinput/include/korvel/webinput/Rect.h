#pragma once

namespace WebInput {

/// A rectangle on screen, in pixels from the screen's lower-left corner.
struct Rect {
  float x = 0;
  float y = 0;
  float width = 0;
  float height = 0;

  friend bool operator==(const Rect&, const Rect&) = default;
};

}  // namespace WebInput
