// The X11 tray icon's tooltip: the program's name in a small popup of its own, shown once the
// pointer has rested on the icon for half a second, gone when it leaves or presses. X11 trays draw
// no tooltip for an XEmbed icon (tint2, lxpanel and trayer show none of its names).
#pragma once

#include <QString>
#include <QTimer>

#include "platform/tray/x11_popup_window.h"

namespace fracticon::platform {

class X11Tooltip {
 public:
  explicit X11Tooltip(QString text);
  X11Tooltip(const X11Tooltip&) = delete;
  X11Tooltip& operator=(const X11Tooltip&) = delete;

  // The pointer is on the icon at the root's point (x, y): it entered or moved. The tooltip shows
  // there once it stays still for the rest time; once shown, it stays where it is.
  void pointer_at(int x, int y);
  // The pointer left the icon or pressed a button, or the icon went: the tooltip goes, or does
  // not come.
  void hide();

 private:
  void show();

  QString text_;
  X11PopupWindow popup_;
  QTimer rest_;
  int x_ = 0, y_ = 0;
};

}  // namespace fracticon::platform
