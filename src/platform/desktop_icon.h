// The desktop way out: the frame becomes our window's icon (taskbar, title bar) and is shown,
// enlarged, in a small preview window.
#pragma once

#include <QImage>
#include <QRasterWindow>

#include "platform/pixel_conversion.h"
#include "platform/qt_icon_platform.h"

namespace fracticon::platform {

// The frame at an integer scale, nearest-neighbour, centred, laid premultiplied "over" a dark
// background as a dock would show it.
class PreviewWindow : public QRasterWindow {
 public:
  static constexpr Rgb kBackground = 0x202124;

  PreviewWindow();

  // Takes a new frame; repaints only while the window is exposed.
  void set_frame(const QImage& frame);

  // The frame's rectangle in the window at the current size.
  QRect frame_rect() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  QImage composited_;  // 128 x 128, opaque
};

class DesktopIcon : public QtIconPlatform {
 public:
  DesktopIcon();

  PreviewWindow& window() { return window_; }

 protected:
  void show_frame(const QImage& frame) override;

 private:
  PreviewWindow window_;
  QImage straight_;  // the icon in straight-alpha ARGB, reused for every frame
};

}  // namespace fracticon::platform
