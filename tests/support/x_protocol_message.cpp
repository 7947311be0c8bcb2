/*
 * Each call opens its own connection, sends one event per name in the given order and waits for
 * the server to take them all before it closes.
 */
#include "support/x_protocol_message.h"

#include <X11/Xlib.h>

namespace fracticon::testing {

bool send_protocol_messages(const std::string& display_name, unsigned long window,
                            const std::vector<std::string>& atom_names) {
  Display* display = XOpenDisplay(display_name.c_str());
  if (display == nullptr) return false;
  const Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
  for (const std::string& name : atom_names) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = protocols;
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, name.c_str(), False));
    event.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the server hands the event to the client that created the window,
    // whatever events that client has selected.
    XSendEvent(display, window, False, NoEventMask, &event);
  }
  XSync(display, False);
  XCloseDisplay(display);
  return true;
}

}  // namespace fracticon::testing
