// Tray icons as an X11 tray sees them: the tray's manager, our icon windows in the tree, and the
// popups (menu, tooltip) the icon opens.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace fracticon::testing {

// Where an X window is: its id, its place on the screen, its size, whether its parent is the root,
// and how much of it its parent leaves in view (a parent smaller than the window cuts it).
struct Placed {
  unsigned long id = 0;
  int x = 0, y = 0, width = 0, height = 0;
  bool top_level = false;
  int shown_width = 0, shown_height = 0;
};

// The small windows of class "fracticon" (tray icons, not the preview) that are in a tray (not
// top-level) or, with `top_level_too`, anywhere.
std::vector<Placed> fracticon_icons(const std::string& display, bool top_level_too = false);

// Puts _NET_NUMBER_OF_DESKTOPS (one desktop) on the root window, as a window manager would: a tray
// host started on a bare server (tint2) otherwise waits seconds for a window manager to say it. It
// stays until the server ends (the test servers run with -noreset). False without the server.
bool announce_one_desktop(const std::string& display);

// The owner of the tray selection of screen 0, 0 while there is none.
unsigned long tray_manager(const std::string& display);

// What a window holds, as 32-bit words row by row (0xAARRGGBB on a 32-bit visual), read back from
// the server; empty if it could not be read. `width`, `height` and `depth` are set to the window's.
std::vector<std::uint32_t> window_pixels(const std::string& display, unsigned long window,
                                         int& width, int& height, int& depth);

// The window on top of the tree that is viewable, override-redirect (no window manager's) and of
// _NET_WM_WINDOW_TYPE `type` (e.g. "_NET_WM_WINDOW_TYPE_POPUP_MENU"), with its place on the screen;
// none while there is none, or more than one.
std::optional<Placed> popup(const std::string& display, const std::string& type);

// Whether a client can take the pointer now (no other client holds it): grabs it and at once lets
// it go. False also when the display cannot be opened.
bool pointer_grabbable(const std::string& display);

}  // namespace fracticon::testing
