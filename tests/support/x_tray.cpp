/*
 * Looks at an X display from outside: where the tray icons and popups are, what a window shows,
 * who manages the tray and whether the pointer is free. Each function opens its own connection and
 * closes it before returning, and a display that cannot be opened gives an empty, zero or false
 * result. Sizes and positions come from window attributes, which are relative to the parent and
 * are translated where the parent may not be the root. The two functions that expect windows to
 * vanish swap Xlib's error handler, which is process-wide, and put it back before they close.
 */
#include "support/x_tray.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>

namespace fracticon::testing {

std::vector<Placed> fracticon_icons(const std::string& display, bool top_level_too) {
  std::vector<Placed> found;
  Display* dpy = XOpenDisplay(display.c_str());
  if (dpy == nullptr) return found;
  const Window root = DefaultRootWindow(dpy);
  // Walks the whole window tree with a stack of its own, since an embedded icon may sit at any
  // depth inside a panel's windows.
  std::vector<Window> todo{root};
  while (!todo.empty()) {
    const Window w = todo.back();
    todo.pop_back();
    Window root_return, parent;
    Window* children = nullptr;
    unsigned count = 0;
    if (XQueryTree(dpy, w, &root_return, &parent, &children, &count) == 0) continue;
    for (unsigned i = 0; i < count; ++i) todo.push_back(children[i]);
    if (children != nullptr) XFree(children);
    XClassHint hint{};
    // Children were queued above, so a window skipped here still has its subtree searched.
    if (w == root || XGetClassHint(dpy, w, &hint) == 0) continue;
    const bool ours = hint.res_name != nullptr && std::string(hint.res_name) == "fracticon";
    XFree(hint.res_name);
    XFree(hint.res_class);
    XWindowAttributes attributes;
    // The tray icon is the small one; the preview window has the same class.
    if (!ours || XGetWindowAttributes(dpy, w, &attributes) == 0 || attributes.width > 64) continue;
    Placed placed;
    placed.id = w;
    placed.width = placed.shown_width = attributes.width;
    placed.height = placed.shown_height = attributes.height;
    placed.top_level = parent == root;
    XWindowAttributes around;
    if (XGetWindowAttributes(dpy, parent, &around) != 0) {
      // The part left by the parent's right and bottom edges: an icon 22 wide at x 4 in a parent
      // 24 wide shows 20. One that starts beyond the edge shows 0, not a negative size.
      placed.shown_width = std::clamp(around.width - attributes.x, 0, attributes.width);
      placed.shown_height = std::clamp(around.height - attributes.y, 0, attributes.height);
    }
    Window child;
    // The window's own x and y count from its parent; this turns its corner into root coordinates.
    XTranslateCoordinates(dpy, w, root, 0, 0, &placed.x, &placed.y, &child);
    if (!placed.top_level || top_level_too) found.push_back(placed);
  }
  XCloseDisplay(dpy);
  return found;
}

bool announce_one_desktop(const std::string& display) {
  Display* dpy = XOpenDisplay(display.c_str());
  if (dpy == nullptr) return false;
  // Xlib takes format 32 property data as an array of long, even where long has 64 bits, so a
  // 32-bit integer would not do.
  const long one = 1;
  XChangeProperty(dpy, DefaultRootWindow(dpy), XInternAtom(dpy, "_NET_NUMBER_OF_DESKTOPS", False),
                  XA_CARDINAL, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(&one),
                  1);
  XSync(dpy, False);
  XCloseDisplay(dpy);
  return true;
}

unsigned long tray_manager(const std::string& display) {
  Display* dpy = XOpenDisplay(display.c_str());
  if (dpy == nullptr) return 0;
  // Owning this selection is what makes a client the tray manager of screen 0. No owner reads as
  // None, which is 0, the same as a display that cannot be opened.
  const Window owner = XGetSelectionOwner(dpy, XInternAtom(dpy, "_NET_SYSTEM_TRAY_S0", False));
  XCloseDisplay(dpy);
  return owner;
}

std::vector<std::uint32_t> window_pixels(const std::string& display, unsigned long window,
                                         int& width, int& height, int& depth) {
  std::vector<std::uint32_t> words;
  // Cleared first, so that every path without an image leaves all three at 0.
  width = height = depth = 0;
  Display* dpy = XOpenDisplay(display.c_str());
  if (dpy == nullptr) return words;
  // The window may go while it is read: that reads as nothing, not as Xlib ending the test.
  const auto previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  XWindowAttributes attributes;
  XImage* image = nullptr;
  // The image stays null if the window has gone, or if XGetImage fails, as it does for a window
  // that is not viewable.
  if (XGetWindowAttributes(dpy, window, &attributes) != 0) {
    image = XGetImage(dpy, window, 0, 0, static_cast<unsigned>(attributes.width),
                      static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
  }
  if (image != nullptr) {
    width = attributes.width;
    height = attributes.height;
    depth = attributes.depth;
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        // Rows run from top to bottom, so pixel (x, y) is words[y * width + x]: (3, 2) in a width
        // of 24 is word 51. The values are as the window's visual lays them out, not converted to
        // a common format.
        words.push_back(static_cast<std::uint32_t>(XGetPixel(image, x, y)));
      }
    }
    XDestroyImage(image);
  }
  // Errors arrive asynchronously, so all that are still due have to come in while the silent
  // handler is in place.
  XSync(dpy, False);
  XSetErrorHandler(previous);
  XCloseDisplay(dpy);
  return words;
}

std::optional<Placed> popup(const std::string& display, const std::string& type) {
  Display* dpy = XOpenDisplay(display.c_str());
  if (dpy == nullptr) return std::nullopt;
  // A window may go while it is read: that reads as not there, not as Xlib ending the test.
  const auto previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  const Atom window_type = XInternAtom(dpy, "_NET_WM_WINDOW_TYPE", False);
  const Atom wanted = XInternAtom(dpy, type.c_str(), False);
  std::vector<Placed> found;
  Window root_return, parent;
  Window* children = nullptr;
  unsigned count = 0;
  // Only direct children of the root are looked at, so their x and y are already root coordinates.
  if (XQueryTree(dpy, DefaultRootWindow(dpy), &root_return, &parent, &children, &count) != 0) {
    for (unsigned i = 0; i < count; ++i) {
      XWindowAttributes attributes;
      // Leaves mapped windows that bypass the window manager, as menus and tooltips do.
      if (XGetWindowAttributes(dpy, children[i], &attributes) == 0 ||
          attributes.map_state != IsViewable || attributes.override_redirect == 0) {
        continue;
      }
      Atom actual = 0;
      int format = 0;
      unsigned long items = 0, after = 0;
      unsigned char* value = nullptr;
      // Asks for one item, so only the first type a window lists counts. A window without the
      // property gives no items and is passed over.
      const bool typed = XGetWindowProperty(dpy, children[i], window_type, 0, 1, False, XA_ATOM,
                                            &actual, &format, &items, &after, &value) == Success &&
                         value != nullptr && format == 32 && items == 1 &&
                         *reinterpret_cast<const Atom*>(value) == wanted;
      if (value != nullptr) XFree(value);
      if (!typed) continue;
      Placed placed;
      placed.id = children[i];
      placed.x = attributes.x;
      placed.y = attributes.y;
      placed.width = placed.shown_width = attributes.width;
      placed.height = placed.shown_height = attributes.height;
      placed.top_level = true;
      found.push_back(placed);
    }
    if (children != nullptr) XFree(children);
  }
  XSync(dpy, False);
  XSetErrorHandler(previous);
  XCloseDisplay(dpy);
  // Two matches are refused just like none, so that the caller never gets an arbitrary one of
  // them.
  if (found.size() != 1) return std::nullopt;
  return found[0];
}

bool pointer_grabbable(const std::string& display) {
  Display* dpy = XOpenDisplay(display.c_str());
  if (dpy == nullptr) return false;
  // Finds out by trying: the grab fails while another client holds the pointer, as an open menu
  // often does. A grab that succeeds is released at once, leaving the pointer free for others.
  const bool grabbed =
      XGrabPointer(dpy, DefaultRootWindow(dpy), False, ButtonPressMask, GrabModeAsync,
                   GrabModeAsync, None, None, CurrentTime) == GrabSuccess;
  if (grabbed) XUngrabPointer(dpy, CurrentTime);
  XCloseDisplay(dpy);
  return grabbed;
}

}  // namespace fracticon::testing
