/*
 * Finds the X screen behind Qt's connection by matching DISPLAY's screen number against the roots
 * in the server's setup data, and tests whether a root visual takes plain RGB words. The lookups
 * walk lists xcb has held since connecting, so they cost no round trip; the pointers returned lead
 * into that data and last only as long as the connection.
 */
#include "platform/x11/x11_screen.h"

#include <QGuiApplication>
#include <cstdlib>

namespace fracticon::platform {

X11Screen qt_x11_screen() {
  const auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  if (x11 == nullptr || x11->connection() == nullptr) return {};
  X11Screen found{x11->connection(), nullptr, 0};
  char* host = nullptr;
  int display = 0;
  // A result of 0 means the parse failed; on success host is a malloc'd string, hence the free
  // below.
  if (xcb_parse_display(nullptr, &host, &display, &found.number) == 0) found.number = 0;
  std::free(host);
  auto roots = xcb_setup_roots_iterator(xcb_get_setup(found.connection));
  // Starting from the first root, a number beyond the last screen still yields a screen.
  found.screen = roots.data;
  for (int n = 0; roots.rem != 0; xcb_screen_next(&roots), ++n) {
    if (n == found.number) found.screen = roots.data;
  }
  if (found.screen == nullptr) return {};
  return found;
}

const xcb_visualtype_t* root_visual(const xcb_screen_t* screen) {
  for (auto depths = xcb_screen_allowed_depths_iterator(screen); depths.rem != 0;
       xcb_depth_next(&depths)) {
    for (auto visuals = xcb_depth_visuals_iterator(depths.data); visuals.rem != 0;
         xcb_visualtype_next(&visuals)) {
      if (visuals.data->visual_id == screen->root_visual) return visuals.data;
    }
  }
  return nullptr;
}

bool thirty_two_bits_a_pixel(xcb_connection_t* connection, int depth) {
  for (auto formats = xcb_setup_pixmap_formats_iterator(xcb_get_setup(connection));
       formats.rem != 0; xcb_format_next(&formats)) {
    if (formats.data->depth == depth) return formats.data->bits_per_pixel == 32;
  }
  return false;
}

bool draws_rgb32(xcb_connection_t* connection, const xcb_screen_t* screen) {
  const xcb_visualtype_t* v = root_visual(screen);
  // Depth 24 alone is not enough: a server may pack such pixels into 24 bits.
  return v != nullptr && screen->root_depth == 24 && thirty_two_bits_a_pixel(connection, 24) &&
         v->_class == XCB_VISUAL_CLASS_TRUE_COLOR && v->red_mask == 0xFF0000 &&
         v->green_mask == 0xFF00 && v->blue_mask == 0xFF;
}

}  // namespace fracticon::platform
