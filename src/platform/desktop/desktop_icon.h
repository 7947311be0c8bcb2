// The desktop way out: the frame becomes our window's icon (taskbar, title bar) and is shown,
// enlarged, in the preview window, which is that window.
#pragma once

#include <QCoreApplication>
#include <QImage>

#include "platform/desktop/preview_window.h"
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

  // Makes the frame the window's icon and its preview picture. The first frame comes before the
  // window is shown (when it is shown at start): some desktops read the icon only once, when the
  // window appears.
  void show_frame(const QImage& frame) override;

 private:
  // A pixel's straight-alpha icon word (high half) and its preview colour (low half): one lookup
  // per pixel gives both.
  static std::uint64_t icon_and_preview(const std::uint8_t* rgba) {
    return std::uint64_t{to_straight_argb(rgba)} << 32 |
           (0xFF000000u | composite_over(rgba, PreviewWindow::kBackground));
  }

  Options options_;
  bool had_frame_ = false;
  PreviewWindow window_;
  X11WindowIcon x11_icon_{window_};
  // A window destroyed from outside ends the program as closing it does.
  X11DestroyWatch destroy_watch_{window_, [] { QCoreApplication::exit(0); }};
  RememberedConversion<std::uint64_t (*)(const std::uint8_t*)> convert_{icon_and_preview};
};

}  // namespace fracticon::platform
