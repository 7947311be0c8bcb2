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

// The screen's own visual; null when the screen lists none by its id.
const xcb_visualtype_t* root_visual(const xcb_screen_t* screen);

// Whether pixmaps of `depth` have 32 bits a pixel.
bool thirty_two_bits_a_pixel(xcb_connection_t* connection, int depth);

// Whether the screen's own visual is 8 bits a channel in 0x00RRGGBB words of 32 bits: what a
// picture laid out in memory as such words can be put on with xcb_put_image.
bool draws_rgb32(xcb_connection_t* connection, const xcb_screen_t* screen);

}  // namespace fracticon::platform
