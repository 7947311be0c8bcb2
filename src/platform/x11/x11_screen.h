// The X screen the program runs on: the one DISPLAY names, on the connection Qt made to it.
#pragma once

#include <xcb/xcb.h>

namespace fracticon::platform {

struct X11Screen {
  xcb_connection_t* connection = nullptr;  // Qt's own; null where Qt does not run on X11
  xcb_screen_t* screen = nullptr;
  int number = 0;  // as in DISPLAY's ".N"
};

// Qt's connection and the screen DISPLAY names (the first where it names none); both null where
// Qt does not run on X11.
X11Screen qt_x11_screen();

}  // namespace fracticon::platform
