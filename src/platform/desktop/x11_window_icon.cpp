#include "platform/desktop/x11_window_icon.h"

#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <xcb/xcb.h>

#include <QGuiApplication>
#include <cstdlib>
#include <iterator>
#include <string_view>

#include "platform/shared/held_stops.h"

namespace fracticon::platform {

X11WindowIcon::X11WindowIcon(QWindow& window) : window_(window) {
  property_[0] = kIconSide;
  property_[1] = kIconSide;
  const auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  if (x11 == nullptr || x11->connection() == nullptr) return;
  xcb_connection_t* const connection = x11->connection();
  // All three asked at once: one round trip.
  constexpr std::string_view kNames[] = {"_NET_WM_ICON", "_NET_WM_ICON_NAME", "UTF8_STRING"};
  std::array<xcb_intern_atom_cookie_t, std::size(kNames)> cookies{};
  for (std::size_t i = 0; i < cookies.size(); ++i) {
    cookies[i] = xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(kNames[i].size()),
                                 kNames[i].data());
  }
  std::array<std::uint32_t, std::size(kNames)> atoms{};
  for (std::size_t i = 0; i < cookies.size(); ++i) {
    xcb_intern_atom_reply_t* const reply = xcb_intern_atom_reply(connection, cookies[i], nullptr);
    atoms[i] = reply != nullptr ? reply->atom : std::uint32_t{XCB_ATOM_NONE};
    std::free(reply);
  }
  if (atoms[0] == XCB_ATOM_NONE) return;
  icon_atom_ = atoms[0];
  icon_name_atom_ = atoms[1];
  utf8_atom_ = atoms[2];
  connection_ = connection;
  hold_stops_in_sections();
}

void X11WindowIcon::name_icon(std::uint32_t window) {
  // The icon is named as the window is titled: WM_ICON_NAME in Latin-1 for ICCCM readers, and
  // _NET_WM_ICON_NAME in UTF-8 for EWMH ones.
  const QByteArray latin1 = window_.title().toLatin1();
  const QByteArray utf8 = window_.title().toUtf8();
  xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_ICON_NAME,
                      XCB_ATOM_STRING, 8, static_cast<std::uint32_t>(latin1.size()), latin1.data());
  if (icon_name_atom_ != XCB_ATOM_NONE && utf8_atom_ != XCB_ATOM_NONE) {
    xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window, icon_name_atom_, utf8_atom_, 8,
                        static_cast<std::uint32_t>(utf8.size()), utf8.data());
  }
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
    name_icon(window);
  }
  // Qt selects PropertyChangeMask on its windows (it follows WM_STATE, _NET_WM_STATE and
  // _NET_FRAME_EXTENTS through it), so each icon change would come back to it as a PropertyNotify:
  // its event thread would read it and wake the main thread, only for Qt to ignore it. For the one
  // request that changes the icon, this connection's selection goes without that mask; the window
  // manager and the panels keep theirs and see the change. A server grab around the three requests
  // keeps every other client out of that gap, where a window manager's property change would never
  // reach Qt. Qt holds no grab of its own here (it takes one only inside a call of its own, and
  // this runs between them), so ours ends none of Qt's.
  const bool unselect = (qt_events_ & XCB_EVENT_MASK_PROPERTY_CHANGE) != 0;
  // libxcb sends the 64 KiB request at once, with what came before it, and the requests after it
  // at the flush: a process stopped between those two writes would hold the grab, and freeze every
  // other client of the display, until continued. Job-control stops wait for the section's end.
  const HeldStops held;
  if (unselect) {
    const std::uint32_t without = qt_events_ & ~std::uint32_t{XCB_EVENT_MASK_PROPERTY_CHANGE};
    xcb_grab_server(connection_);
    xcb_change_window_attributes(connection_, window, XCB_CW_EVENT_MASK, &without);
  }
  xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window, icon_atom_, XCB_ATOM_CARDINAL, 32,
                      static_cast<std::uint32_t>(property_.size()), property_.data());
  if (unselect) {
    xcb_change_window_attributes(connection_, window, XCB_CW_EVENT_MASK, &qt_events_);
    xcb_ungrab_server(connection_);
  }
  xcb_flush(connection_);
}

}  // namespace fracticon::platform
