// The desktop way out: the frame becomes our window's icon (taskbar, title bar) and is shown,
// enlarged, in the preview window, which is that window.
#pragma once

#include <QImage>
#include <memory>

#include "platform/desktop/preview.h"
#include "platform/sink/frame_sink.h"

namespace fracticon::platform {

class DesktopIcon : public FrameSink {
 public:
  struct Options {
    bool window_at_start = true;  // false: the window stays hidden until shown (from the tray)
    // The icon is replaced at every this many frames, from the first on (some task managers fade
    // each change in, and show only a few a second cleanly); the picture takes every frame. A
    // window being shown gets the latest frame as its icon all the same.
    int icon_every = 1;
  };

  DesktopIcon();  // the window shown with its first frame
  explicit DesktopIcon(Options options);

  // The window the icon belongs to, which shows the preview: on X11 a window of the program's
  // own, elsewhere one of Qt's.
  Preview& window() { return *window_; }

  // Hands the frame to the window (Preview::set_frame), as its icon too at every icon_every-th
  // frame, shown with the first one unless the tray alone opens it.
  void show_frame(const QImage& frame) override;

  // Whether the icon goes to the desktop by a way of this program's own (Preview::replaces_icon).
  bool replaces_icon() const { return window_->replaces_icon(); }

 private:
  Options options_;
  std::unique_ptr<Preview> window_;
  int frames_ = 0;  // the frames taken, counted up to icon_every
};

}  // namespace fracticon::platform
