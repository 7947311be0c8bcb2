// Talking to a window directly over X11, as a window manager would.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace fracticon::testing {

// Sends WM_DELETE_WINDOW to `window` on `display`: what a window manager does when the user closes
// it. Returns false when the display cannot be opened.
bool ask_window_to_close(const std::string& display, unsigned long window);

// Destroys `window` on `display` as another client may, without asking its owner. Returns false
// when the display cannot be opened.
bool destroy_window(const std::string& display, unsigned long window);

// _NET_WM_ICON of `window` as 32-bit values (width, height, 0xAARRGGBB words...); empty when the
// display cannot be opened or the window has none.
std::vector<std::uint32_t> read_window_icon(const std::string& display, unsigned long window);

// The window of `pid` on `display` that carries a window icon, mapped or not, waiting up to
// `within` for it to appear; 0 when none did.
unsigned long wait_for_icon_window(const std::string& display, pid_t pid,
                                   std::chrono::milliseconds within = std::chrono::seconds(15));

// Whether `window` is mapped and viewable.
bool is_viewable(const std::string& display, unsigned long window);

// The root window's pixels in the rectangle, row by row, as the server gives them.
std::vector<char> grab_screen(const std::string& display, int x, int y, int width, int height);

}  // namespace fracticon::testing
