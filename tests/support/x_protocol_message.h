// What any X client can send another's window: a WM_PROTOCOLS client message.
#pragma once

#include <string>
#include <vector>

namespace fracticon::testing {

// Sends `window` on `display` one WM_PROTOCOLS client message for each name in `atom_names`,
// naming the atom of that name (interned first). Returns false when the display cannot be opened.
bool send_protocol_messages(const std::string& display, unsigned long window,
                            const std::vector<std::string>& atom_names);

}  // namespace fracticon::testing
