#include "support/x_window.h"

#include <X11/Xlib.h>

namespace fracticon::testing {

bool ask_window_to_close(const std::string& display, unsigned long window) {
  Display* dpy = XOpenDisplay(display.c_str());
  if (dpy == nullptr) return false;
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(dpy, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(dpy, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(dpy, window, False, NoEventMask, &event);
  XCloseDisplay(dpy);
  return true;
}

bool destroy_window(const std::string& display, unsigned long window) {
  Display* dpy = XOpenDisplay(display.c_str());
  if (dpy == nullptr) return false;
  XDestroyWindow(dpy, window);
  XSync(dpy, False);
  XCloseDisplay(dpy);
  return true;
}

int screen_depth(const std::string& display) {
  Display* dpy = XOpenDisplay(display.c_str());
  if (dpy == nullptr) return 0;
  const int depth = DefaultDepth(dpy, DefaultScreen(dpy));
  XCloseDisplay(dpy);
  return depth;
}

}  // namespace fracticon::testing
