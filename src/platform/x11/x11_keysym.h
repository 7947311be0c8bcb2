// The keysym a key press types, read from the server's keyboard mapping.
#pragma once

#include <xcb/xcb.h>

namespace fracticon::platform {

inline constexpr xcb_keysym_t kNoSymbol = 0;

// The keysym of the pressed key in the layout group that is active (core events carry it in bits
// 13 and 14 of the state), at its first level; the first group's where that group has none;
// kNoSymbol when the server does not answer. Asked of the server at each press, which is rare, so
// that a layout changed since counts at once.
xcb_keysym_t pressed_keysym(xcb_connection_t* connection, const xcb_key_press_event_t& event);

}  // namespace fracticon::platform
