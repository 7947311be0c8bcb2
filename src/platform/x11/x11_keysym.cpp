/*
 * Looks up one keycode in the server's keyboard mapping, waiting for the reply, and picks the
 * entry for the event's layout group.
 */
#include "platform/x11/x11_keysym.h"

#include "platform/x11/xcb_reply.h"

namespace fracticon::platform {

xcb_keysym_t pressed_keysym(xcb_connection_t* connection, const xcb_key_press_event_t& event) {
  const XcbReply<xcb_get_keyboard_mapping_reply_t> mapping{xcb_get_keyboard_mapping_reply(
      connection, xcb_get_keyboard_mapping(connection, event.detail, 1), nullptr)};
  if (mapping == nullptr) return kNoSymbol;
  const xcb_keysym_t* const keysyms = xcb_get_keyboard_mapping_keysyms(mapping.get());
  const int per_key = mapping->keysyms_per_keycode;
  // Each group takes two columns, plain then shifted: a state of 0x2000 means group 1, so column
  // 2.
  const int column = 2 * ((event.state >> 13) & 3);
  xcb_keysym_t key = column < per_key ? keysyms[column] : kNoSymbol;
  if (key == kNoSymbol && per_key > 0) key = keysyms[0];
  return key;
}

}  // namespace fracticon::platform
