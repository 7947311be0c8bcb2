// Talking to a window directly over X11, as a window manager would.
#pragma once

#include <string>

namespace fracticon::testing {

// Sends WM_DELETE_WINDOW to `window` on `display`: what a window manager does when the user closes
// it. Returns false when the display cannot be opened.
bool ask_window_to_close(const std::string& display, unsigned long window);

// Destroys `window` on `display` as another client may, without asking its owner. Returns false
// when the display cannot be opened.
bool destroy_window(const std::string& display, unsigned long window);

// The depth of the root window of `display`'s first screen, or 0 when it cannot be opened.
int screen_depth(const std::string& display);

}  // namespace fracticon::testing
