#include "platform/desktop/x11_window_icon.h"

namespace fracticon::platform {

X11WindowIcon::X11WindowIcon(xcb_connection_t* connection, xcb_window_t window,
                             xcb_atom_t icon_atom)
    : connection_(connection), window_(window), icon_atom_(icon_atom) {
  property_[0] = kIconSide;
  property_[1] = kIconSide;
}

void X11WindowIcon::set() {
  xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window_, icon_atom_, XCB_ATOM_CARDINAL,
                      32, static_cast<std::uint32_t>(property_.size()), property_.data());
  xcb_flush(connection_);
}

}  // namespace fracticon::platform
