/*
 * Opens a new connection to the given display for each X operation and closes it before returning,
 * so calls share no connection. Xlib's error handler, in contrast, belongs to the whole process.
 * wait_for_icon_window joins two sources: xdotool lists the windows of a process, and
 * read_window_icon tells which of them carries an icon.
 */
#include "support/x_window.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <sstream>
#include <thread>

#include "support/subprocess.h"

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
  // With an empty event mask the server hands the event to the client that created the window.
  // XCloseDisplay flushes it; true says nothing about whether the window has closed.
  XSendEvent(dpy, window, False, NoEventMask, &event);
  XCloseDisplay(dpy);
  return true;
}

bool destroy_window(const std::string& display, unsigned long window) {
  Display* dpy = XOpenDisplay(display.c_str());
  if (dpy == nullptr) return false;
  XDestroyWindow(dpy, window);
  // Waits until the server has handled the request, so later calls find it already carried out.
  XSync(dpy, False);
  XCloseDisplay(dpy);
  return true;
}

std::vector<std::uint32_t> read_window_icon(const std::string& display, unsigned long window) {
  std::vector<std::uint32_t> icon;
  // A window may go away while it is read (the program ends, a test destroys it): that reads as
  // no icon, not as Xlib's default of ending the test program.
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  Display* dpy = XOpenDisplay(display.c_str());
  if (dpy == nullptr) return icon;
  Atom type;
  int format;
  unsigned long count, left;
  unsigned char* data = nullptr;
  // The length counts 32-bit units, so at most 1048576 values are read. A missing property comes
  // back with format 0 and yields an empty icon.
  if (XGetWindowProperty(dpy, window, XInternAtom(dpy, "_NET_WM_ICON", False), 0, 1 << 20, False,
                         XA_CARDINAL, &type, &format, &count, &left, &data) == Success &&
      data != nullptr && format == 32) {
    const auto* values = reinterpret_cast<const unsigned long*>(data);  // format 32 comes as longs
    // Where long has 64 bits only the lower half is the value: 0xFFFFFFFF80102030 becomes
    // 0x80102030.
    for (unsigned long i = 0; i < count; ++i) icon.push_back(static_cast<std::uint32_t>(values[i]));
  }
  if (data != nullptr) XFree(data);
  XCloseDisplay(dpy);
  return icon;
}

bool is_viewable(const std::string& display, unsigned long window) {
  Display* dpy = XOpenDisplay(display.c_str());
  if (dpy == nullptr) return false;
  XWindowAttributes attributes{};
  // A window destroyed meanwhile is not viewable: its BadWindow is no reason to end the test.
  const auto previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  const bool viewable =
      XGetWindowAttributes(dpy, window, &attributes) != 0 && attributes.map_state == IsViewable;
  XSync(dpy, False);
  XSetErrorHandler(previous);
  XCloseDisplay(dpy);
  return viewable;
}

std::vector<char> grab_screen(const std::string& display, int x, int y, int width, int height) {
  std::vector<char> pixels;
  Display* dpy = XOpenDisplay(display.c_str());
  if (dpy == nullptr) return pixels;
  XImage* image = XGetImage(dpy, DefaultRootWindow(dpy), x, y, static_cast<unsigned>(width),
                            static_cast<unsigned>(height), AllPlanes, ZPixmap);
  if (image != nullptr) {
    // Copied first, because XDestroyImage frees the data along with the image. Rows may be padded,
    // so their length is bytes_per_line, not width times the pixel size.
    pixels.assign(image->data, image->data + image->bytes_per_line * image->height);
    XDestroyImage(image);
  }
  XCloseDisplay(dpy);
  return pixels;
}

unsigned long wait_for_icon_window(const std::string& display, pid_t pid,
                                   std::chrono::milliseconds within) {
  const auto deadline = std::chrono::steady_clock::now() + within;
  for (;;) {
    std::istringstream windows(run_and_read("DISPLAY=" + display + " xdotool search --pid " +
                                            std::to_string(pid) + " 2>/dev/null"));
    for (unsigned long id; windows >> id;) {
      // Width and height alone make two values, so an icon with pixels has at least three.
      if (read_window_icon(display, id).size() > 2) return id;
    }
    // Checked after the search, so even a zero `within` searches once.
    if (std::chrono::steady_clock::now() >= deadline) return 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace fracticon::testing
