// Writes a window's icon (_NET_WM_ICON) and icon name straight onto the X server, where the window
// runs on X11.
#pragma once

#include <QWindow>
#include <array>
#include <cstdint>

#include "renderer/pixels.h"

struct xcb_connection_t;

namespace fracticon::platform {

// One 128 x 128 icon in the property's own form: width, height, then straight-alpha 0xAARRGGBB
// pixels, row 0 first. Writing it ourselves spares Qt's per-frame copies of the icon through
// QIcon, QPixmap and QImage, most of what replacing the icon 20 times a second costs.
class X11WindowIcon {
 public:
  explicit X11WindowIcon(QWindow& window);

  // False when the window is not on an X11 server (the caller then goes through QWindow::setIcon).
  bool available() const { return connection_ != nullptr; }

  // The pixels to fill before set(), 128 rows of 128.
  std::uint32_t* pixels() { return property_.data() + 2; }

  // Replaces the window's icon with the pixels. The first time for a window it also names the
  // icon (WM_ICON_NAME, _NET_WM_ICON_NAME), which some taskbars show under a minimised window.
  void set();

 private:
  void name_icon(std::uint32_t window);

  QWindow& window_;
  xcb_connection_t* connection_ = nullptr;
  std::uint32_t icon_atom_ = 0;
  std::uint32_t icon_name_atom_ = 0;  // _NET_WM_ICON_NAME
  std::uint32_t utf8_atom_ = 0;       // UTF8_STRING
  std::uint32_t masked_window_ = 0;   // the window whose event selection qt_events_ is
  std::uint32_t qt_events_ = 0;       // the events Qt's connection selected on it
  std::array<std::uint32_t, 2 + kIconSide * kIconSide> property_{};
};

}  // namespace fracticon::platform
