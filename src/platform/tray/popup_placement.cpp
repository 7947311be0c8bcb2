#include "platform/tray/popup_placement.h"

#include <algorithm>

namespace fracticon::platform {
namespace {

// One axis: the popup's start for the pointer at `pointer` on the span [start, start + length),
// the popup starting `gap` pixels after the pointer where it fits.
int place_on_axis(int pointer, int size, int start, int length, int gap) {
  const int end = start + length;
  if (pointer + gap + size <= end) return std::max(start, pointer + gap);
  // As far from the pointer on its other side: the popup ends `gap` pixels before it.
  if (pointer - gap + 1 - size >= start) return pointer - gap + 1 - size;
  return std::max(start, end - size);
}

}  // namespace

PopupRect place_popup(int pointer_x, int pointer_y, int width, int height, const PopupRect& area,
                      int gap) {
  return PopupRect{place_on_axis(pointer_x, width, area.x, area.width, gap),
                   place_on_axis(pointer_y, height, area.y, area.height, gap), width, height};
}

}  // namespace fracticon::platform
