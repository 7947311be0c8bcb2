/*
 * Sends events to another client's window and changes the keyboard mapping, as a separate X
 * client. Each function opens a connection of its own and closes it before returning, so no state
 * is shared between calls. Those that only send or change something end with XSync, so the server
 * has handled their requests by the time they return; the ping instead stays connected to wait for
 * its answer.
 */
#include "support/x_protocol_message.h"

#include <X11/Xlib.h>
#include <poll.h>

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
    // Format 32 selects the data.l array, with one 32-bit value in each long.
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, name.c_str(), False));
    event.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the server delivers to the client that created the window, whatever
    // events it has selected.
    XSendEvent(display, window, False, NoEventMask, &event);
  }
  XSync(display, False);
  XCloseDisplay(display);
  return true;
}

bool answers_ping(const std::string& display_name, unsigned long window,
                  std::chrono::milliseconds timeout) {
  Display* display = XOpenDisplay(display_name.c_str());
  if (display == nullptr) return false;
  const Window root = DefaultRootWindow(display);
  // Selected before the ping goes out, or a quick answer to the root window could be missed.
  // SubstructureRedirectMask would not do here, as only one client, normally the window manager,
  // may hold it.
  XSelectInput(display, root, SubstructureNotifyMask);
  const Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
  const Atom ping = XInternAtom(display, "_NET_WM_PING", False);
  // Travels in the timestamp field and is compared in the reply, so that the answer to someone
  // else's ping is not taken for this one.
  constexpr long kStamp = 0x5eed;
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = protocols;
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(ping);
  event.xclient.data.l[1] = kStamp;
  event.xclient.data.l[2] = static_cast<long>(window);
  XSendEvent(display, window, False, NoEventMask, &event);
  XFlush(display);
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  bool answered = false;
  while (!answered) {
    // Empties Xlib's own queue before polling: events already read from the socket would not wake
    // poll(). Other notifications from the root window are dropped here.
    while (!answered && XPending(display) > 0) {
      XEvent reply;
      XNextEvent(display, &reply);
      answered = reply.type == ClientMessage && reply.xclient.message_type == protocols &&
                 static_cast<Atom>(reply.xclient.data.l[0]) == ping &&
                 reply.xclient.data.l[1] == kStamp &&
                 static_cast<unsigned long>(reply.xclient.data.l[2]) == window;
    }
    // Only the time left is waited for, so unrelated events cannot stretch the timeout: of 500 ms,
    // an event after 200 leaves 300.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (answered || left.count() <= 0) break;
    pollfd connection{ConnectionNumber(display), POLLIN, 0};
    ::poll(&connection, 1, static_cast<int>(left.count()));
  }
  XCloseDisplay(display);
  return answered;
}

bool send_key_press(const std::string& display_name, unsigned long window, unsigned char keycode) {
  Display* display = XOpenDisplay(display_name.c_str());
  if (display == nullptr) return false;
  XEvent event{};
  event.xkey.type = KeyPress;
  event.xkey.window = window;
  event.xkey.root = DefaultRootWindow(display);
  event.xkey.keycode = keycode;
  event.xkey.same_screen = True;
  // Here the event may propagate: if no client selects key presses on the window, it goes to the
  // nearest ancestor where one does.
  XSendEvent(display, window, True, KeyPressMask, &event);
  XSync(display, False);
  XCloseDisplay(display);
  return true;
}

std::pair<unsigned char, unsigned char> swap_keys(const std::string& display_name,
                                                  const char* first, const char* second) {
  Display* display = XOpenDisplay(display_name.c_str());
  if (display == nullptr) return {0, 0};
  const KeySym first_sym = XStringToKeysym(first), second_sym = XStringToKeysym(second);
  const KeyCode first_code = XKeysymToKeycode(display, first_sym);
  const KeyCode second_code = XKeysymToKeycode(display, second_sym);
  // Keycode 0 means that no key types the keysym; nothing has been changed yet at this point.
  if (first_code == 0 || second_code == 0) {
    XCloseDisplay(display);
    return {0, 0};
  }
  // Each key's whole row of keysyms goes to the other key.
  int per_key = 0;
  // Both rows are read before either is written, otherwise the second key would get its own row
  // back. If q is on key 24 and a on 38, key 24 types a afterwards, and {24, 38} is returned.
  KeySym* first_row = XGetKeyboardMapping(display, first_code, 1, &per_key);
  KeySym* second_row = XGetKeyboardMapping(display, second_code, 1, &per_key);
  XChangeKeyboardMapping(display, first_code, per_key, second_row, 1);
  XChangeKeyboardMapping(display, second_code, per_key, first_row, 1);
  XFree(first_row);
  XFree(second_row);
  XSync(display, False);
  XCloseDisplay(display);
  return {first_code, second_code};
}

}  // namespace fracticon::testing
