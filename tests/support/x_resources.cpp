/*
 * Asks the server for its list of clients, finds the one whose id range holds the given window and
 * turns that client's counts per type into a map keyed by atom name.
 */
#include "support/x_resources.h"

#include <X11/Xlib.h>
#include <X11/extensions/XRes.h>

namespace fracticon::testing {

std::map<std::string, int> client_resources(const std::string& display,
                                            unsigned long any_of_its_windows) {
  std::map<std::string, int> counts;
  Display* dpy = XOpenDisplay(display.c_str());
  if (dpy == nullptr) return counts;
  int event_base = 0, error_base = 0;
  int count = 0;
  XResClient* clients = nullptr;
  if (XResQueryExtension(dpy, &event_base, &error_base) != 0 &&
      XResQueryClients(dpy, &count, &clients) != 0) {
    for (int i = 0; i < count; ++i) {
      // Ids of one client share its base and differ only in the mask bits: with base 0x400000 and
      // mask 0x1fffff, window 0x400007 without the mask bits is 0x400000, a match.
      if ((any_of_its_windows & ~clients[i].resource_mask) != clients[i].resource_base) continue;
      int types = 0;
      XResType* found = nullptr;
      if (XResQueryClientResources(dpy, clients[i].resource_base, &types, &found) == 0) {
        break;
      }
      for (int t = 0; t < types; ++t) {
        char* name = XGetAtomName(dpy, found[t].resource_type);
        if (name != nullptr) counts[name] = static_cast<int>(found[t].count);
        XFree(name);
      }
      XFree(found);
      break;
    }
    XFree(clients);
  }
  XCloseDisplay(dpy);
  return counts;
}

}  // namespace fracticon::testing
