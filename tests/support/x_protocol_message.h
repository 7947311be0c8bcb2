// What any X client can send another's window: a WM_PROTOCOLS client message.
#pragma once

#include <chrono>
#include <string>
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

}  // namespace fracticon::testing
