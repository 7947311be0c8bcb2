/*
 * Keeps all of a window's icon pictures in one buffer, laid out once at construction and refilled
 * in place for each frame. The large picture and the smaller ones are filled separately, and set()
 * sends whatever the buffer then holds.
 */
#include "platform/desktop/x11_window_icon.h"

#include <array>

#include "platform/pixels/icon_scaling.h"

namespace fracticon::platform {

std::span<const int> X11WindowIcon::built_sides() {
#if defined(FRACTICON_ICON_SIZES)
  // Static, because the returned span only points at the array and must outlive the call.
  static constexpr std::array<int, 5> kSides = {64, 48, 32, 24, 16};
  return kSides;
#else
  return {};
#endif
}

X11WindowIcon::X11WindowIcon(xcb_connection_t* connection, xcb_window_t window,
                             xcb_atom_t icon_atom, std::span<const int> smaller_sides)
    : connection_(connection), window_(window), icon_atom_(icon_atom) {
  std::size_t words = 2 + kIconSide * kIconSide;
  for (const int side : smaller_sides) {
    // The offset skips the picture's own width and height: with 128 first, a 64 side has its
    // header at 16386 and its pixels from 16388.
    smaller_.push_back({side, words + 2});
    words += 2 + static_cast<std::size_t>(side) * side;
  }
  property_.assign(words, 0);
  property_[0] = kIconSide;
  property_[1] = kIconSide;
  for (const Smaller& picture : smaller_) {
    property_[picture.offset - 2] = static_cast<std::uint32_t>(picture.side);
    property_[picture.offset - 1] = static_cast<std::uint32_t>(picture.side);
  }
}

void X11WindowIcon::fill_smaller(const std::uint8_t* frame) {
  for (const Smaller& picture : smaller_) {
    downscale_to_straight_argb(frame, kIconSide, property_.data() + picture.offset, picture.side);
  }
}

void X11WindowIcon::set() {
  // One request however many pictures: xcb sends a property longer than the core limit as one
  // big request.
  xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window_, icon_atom_, XCB_ATOM_CARDINAL,
                      32, static_cast<std::uint32_t>(property_.size()), property_.data());
  // Also sends requests queued earlier on this connection; X11PreviewWindow::frame_changed counts
  // on that for the preview's drawing.
  xcb_flush(connection_);
}

}  // namespace fracticon::platform
