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
  const auto window = static_cast<xcb_window_t>(window_.winId());
  if (window != masked_window_) {
    // The events Qt selected on the window, asked once per window.
    xcb_get_window_attributes_reply_t* const attributes = xcb_get_window_attributes_reply(
        connection_, xcb_get_window_attributes(connection_, window), nullptr);
    masked_window_ = window;
    qt_events_ = attributes != nullptr ? attributes->your_event_mask : 0;
    std::free(attributes);
  }
  // Qt selects PropertyChangeMask on its windows (it watches WM_STATE and _NET_WM_STATE), so each
  // icon change would come back to it as a PropertyNotify: its event thread would read it and wake
  // the main thread, only for Qt to ignore it. For the one request that changes the icon, this
  // connection's selection goes without that mask; the window manager and the panels keep theirs
  // and see the change. The server runs the three requests in order, one after the other.
  const bool unselect = (qt_events_ & XCB_EVENT_MASK_PROPERTY_CHANGE) != 0;
  if (unselect) {
    const std::uint32_t without = qt_events_ & ~std::uint32_t{XCB_EVENT_MASK_PROPERTY_CHANGE};
    xcb_change_window_attributes(connection_, window, XCB_CW_EVENT_MASK, &without);
  }
  xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window, icon_atom_, XCB_ATOM_CARDINAL, 32,
                      static_cast<std::uint32_t>(property_.size()), property_.data());
  if (unselect) xcb_change_window_attributes(connection_, window, XCB_CW_EVENT_MASK, &qt_events_);
  xcb_flush(connection_);
}

}  // namespace fracticon::platform
