// The desktop way out: the frame becomes our window's icon (taskbar, title bar) and is shown,
// enlarged, in the preview window, which is that window.
#pragma once

#include <QImage>
#include <memory>

#include "platform/desktop/preview.h"
#include "platform/shared/qt_icon_platform.h"

namespace fracticon::platform {

class DesktopIcon : public QtIconPlatform {
 public:
  struct Options {
    bool window_at_start = true;  // false: the window stays hidden until shown (from the tray)
  };

  DesktopIcon();  // the window shown with its first frame
  explicit DesktopIcon(Options options);

  // The window the icon belongs to, which shows the preview: on X11 a window of the program's
  // own, elsewhere one of Qt's.
  Preview& window() { return *window_; }

  // Makes the frame the window's icon and its preview picture, each only where someone can see it:
  // the icon while the window is shown (minimised too: taskbars show it), the preview while it is
  // on screen. A window being shown gets the latest frame as its icon before it is mapped, since
  // some desktops read the icon only once, when the window appears.
  void show_frame(const QImage& frame) override;

 private:
  Options options_;
  std::unique_ptr<Preview> window_;
};

}  // namespace fracticon::platform
