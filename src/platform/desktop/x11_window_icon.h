// Writes a window's icon (_NET_WM_ICON) straight onto the X server.
#pragma once

#include <xcb/xcb.h>

#include <array>
#include <cstdint>

#include "renderer/pixels.h"

namespace fracticon::platform {

// One 128 x 128 icon in the property's own form: width, height, then straight-alpha 0xAARRGGBB
// pixels, row 0 first. Each change is one request and nothing else: the window's own connection
// selects no PropertyChange on it, so the change wakes no one but the taskbars and window
// managers that follow the window, and no server grab is ever held.
class X11WindowIcon {
 public:
  // `icon_atom` is _NET_WM_ICON on that connection.
  X11WindowIcon(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t icon_atom);

  // The pixels to fill before set(), 128 rows of 128.
  std::uint32_t* pixels() { return property_.data() + 2; }

  // Replaces the window's icon with the pixels and sends the request.
  void set();

 private:
  xcb_connection_t* connection_;
  xcb_window_t window_;
  xcb_atom_t icon_atom_;
  std::array<std::uint32_t, 2 + kIconSide * kIconSide> property_{};
};

}  // namespace fracticon::platform
