// What any X client can send another's window: a WM_PROTOCOLS client message, a ping, a key; and
// a change of the keyboard's layout, which every client sees.
#pragma once

#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace fracticon::testing {

// Sends `window` on `display` one WM_PROTOCOLS client message for each name in `atom_names`,
// naming the atom of that name (interned first). Returns false when the display cannot be opened.
bool send_protocol_messages(const std::string& display, unsigned long window,
                            const std::vector<std::string>& atom_names);

// Pings `window` as a window manager does (_NET_WM_PING) and waits at most `timeout` for its
// answer to the root window. As the window's client reads its messages in order, an answer also
// says that it has read every message sent to the window before.
bool answers_ping(const std::string& display, unsigned long window,
                  std::chrono::milliseconds timeout);

// Sends `window` a key press of `keycode` (as a keyboard with no modifier down would).
bool send_key_press(const std::string& display, unsigned long window, unsigned char keycode);

// Swaps what the keys typing `first` and `second` type (as moving between QWERTY and AZERTY does
// for q and a), and returns their keycodes, first's then second's; zeros where it cannot.
std::pair<unsigned char, unsigned char> swap_keys(const std::string& display, const char* first,
                                                  const char* second);

}  // namespace fracticon::testing
