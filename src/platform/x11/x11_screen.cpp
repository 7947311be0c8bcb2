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
  if (xcb_parse_display(nullptr, &host, &display, &found.number) == 0) found.number = 0;
  std::free(host);
  auto roots = xcb_setup_roots_iterator(xcb_get_setup(found.connection));
  found.screen = roots.data;
  for (int n = 0; roots.rem != 0; xcb_screen_next(&roots), ++n) {
    if (n == found.number) found.screen = roots.data;
  }
  if (found.screen == nullptr) return {};
  return found;
}

}  // namespace fracticon::platform
