#include "platform/x11_window_icon.h"

#include <xcb/xcb.h>

#include <QGuiApplication>
#include <cstdlib>

namespace fracticon::platform {

X11WindowIcon::X11WindowIcon(QWindow& window) : window_(window) {
  property_[0] = kIconSide;
  property_[1] = kIconSide;
  const auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  if (x11 == nullptr || x11->connection() == nullptr) return;
  xcb_connection_t* const connection = x11->connection();
  constexpr char kName[] = "_NET_WM_ICON";
  xcb_intern_atom_reply_t* const reply = xcb_intern_atom_reply(
      connection, xcb_intern_atom(connection, 0, sizeof kName - 1, kName), nullptr);
  if (reply == nullptr) return;
  icon_atom_ = reply->atom;
  std::free(reply);
  connection_ = connection;
}

void X11WindowIcon::set() {
  xcb_change_property(connection_, XCB_PROP_MODE_REPLACE,
                      static_cast<xcb_window_t>(window_.winId()), icon_atom_, XCB_ATOM_CARDINAL, 32,
                      static_cast<std::uint32_t>(property_.size()), property_.data());
  xcb_flush(connection_);
}

}  // namespace fracticon::platform
