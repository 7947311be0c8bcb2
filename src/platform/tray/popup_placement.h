// Where a popup of the tray icon (its menu, its tooltip) goes on the screen: beside the pointer and
// all of it in view, whichever edge the tray is at. Plain arithmetic, tested without a display.
#pragma once

namespace fracticon::platform {

struct PopupRect {
  int x = 0, y = 0, width = 0, height = 0;
  friend bool operator==(const PopupRect&, const PopupRect&) = default;
};

// The popup of `width` x `height` for the pointer at (`pointer_x`, `pointer_y`) in `area` (the
// monitor under the pointer): `gap` pixels to the right of and below the pointer (1: next to it);
// as far to its left where it would cross the area's right edge there, and above it where it would
// cross the bottom; where it fits on neither side, against the far edge, so that all of it stays
// in the area (a popup larger than the area starts at its left or top edge). With a gap of at
// least 1 and room on one side, the pointer is outside the popup.
PopupRect place_popup(int pointer_x, int pointer_y, int width, int height, const PopupRect& area,
                      int gap);

}  // namespace fracticon::platform
