// Writes a window's icon (_NET_WM_ICON) straight onto the X server.
#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <span>
#include <vector>

#include "renderer/pixels.h"

namespace fracticon::platform {

// The icon in the property's own form: width, height, then straight-alpha 0xAARRGGBB pixels, row 0
// first; the 128 x 128 frame, then each smaller side asked for, downscaled from it (the property
// may hold several pictures, a host picks the one it draws). Each change is one request and
// nothing else: the window's own connection selects no PropertyChange on it, so the change wakes
// no one but the taskbars and window managers that follow the window, and no server grab is ever
// held.
class X11WindowIcon {
 public:
  // The smaller sides this build offers beside 128: none, or with the CMake option
  // FRACTICON_ICON_SIZES the sizes hosts draw (64, 48, 32, 24, 16), for measuring what they cost.
  static std::span<const int> built_sides();

  // `icon_atom` is _NET_WM_ICON on that connection; every side in `smaller_sides` is below 128.
  X11WindowIcon(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t icon_atom,
                std::span<const int> smaller_sides = built_sides());

  // The pixels to fill before set(), 128 rows of 128.
  std::uint32_t* pixels() { return property_.data() + 2; }

  // Fills the smaller pictures from the frame (premultiplied R, G, B, A, 128 x 128), each by the
  // area mean (downscale_to_straight_argb); nothing when there are none.
  void fill_smaller(const std::uint8_t* frame);

  // Replaces the window's icon with the pixels and sends the request.
  void set();

 private:
  struct Smaller {
    int side;
    std::size_t offset;  // of its first pixel in property_
  };
  xcb_connection_t* connection_;
  xcb_window_t window_;
  xcb_atom_t icon_atom_;
  std::vector<Smaller> smaller_;
  std::vector<std::uint32_t> property_;
};

}  // namespace fracticon::platform
