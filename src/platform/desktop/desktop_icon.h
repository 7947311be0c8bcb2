// The desktop way out: the frame becomes our window's icon (taskbar, title bar) and is shown,
// enlarged, in the preview window, which is that window. The icon goes onto the X server where the
// window runs on X11, to the compositor as the toplevel's icon where it runs on Wayland and the
// compositor takes such icons, and through Qt elsewhere.
#pragma once

#include <QCoreApplication>
#include <QImage>
#include <QObject>

#include "platform/desktop/preview_window.h"
#include "platform/desktop/wayland_window_icon.h"
#include "platform/desktop/x11_destroy_watch.h"
#include "platform/desktop/x11_window_icon.h"
#include "platform/pixels/pixel_conversion.h"
#include "platform/shared/qt_icon_platform.h"

namespace fracticon::platform {

class DesktopIcon : public QtIconPlatform {
 public:
  struct Options {
    bool window_at_start = true;  // false: the window stays hidden until shown (from the tray)
  };

  DesktopIcon();  // the window shown with its first frame
  explicit DesktopIcon(Options options);

  // The window the icon belongs to, which shows the preview.
  PreviewWindow& window() { return window_; }

  // Makes the frame the window's icon and its preview picture, each only where someone can see it:
  // the icon while the window is shown (minimised too: taskbars show it), the preview while it is
  // exposed. A window being shown gets the latest frame as its icon before it is mapped, since
  // some desktops read the icon only once, when the window appears.
  void show_frame(const QImage& frame) override;

  // Whether the icon goes to the desktop by a way of this program's own (X11's property, or the
  // Wayland compositor's toplevel icon), where it is replaced with every frame.
  bool replaces_icon() const { return x11_icon_.available() || wayland_icon_.available(); }

 private:
  void set_icon(const QImage& frame);

  Options options_;
  PreviewWindow window_;
  X11WindowIcon x11_icon_{window_};
  WaylandWindowIcon wayland_icon_{window_};
  QObject context_;  // owns the calls queued for the window
  // A window destroyed from outside ends the program as closing it does.
  X11DestroyWatch destroy_watch_{window_, [] { QCoreApplication::exit(0); }};
};

}  // namespace fracticon::platform
