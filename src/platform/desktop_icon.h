// The desktop way out: the frame becomes our window's icon (taskbar, title bar) and is shown,
// enlarged, in a small preview window.
#pragma once

#include <QImage>
#include <QRasterWindow>

#include "platform/pixel_conversion.h"
#include "platform/qt_icon_platform.h"
#include "platform/x11_window_icon.h"

namespace fracticon::platform {

// The frame at an integer scale, nearest-neighbour, centred, laid premultiplied "over" a dark
// background as a dock would show it.
class PreviewWindow : public QRasterWindow {
 public:
  static constexpr Rgb kBackground = 0x202124;

  PreviewWindow();

  // Takes a new frame; nothing is composited or painted while the window is not exposed.
  void set_frame(const QImage& frame);

  // The frame's rectangle in the window at the current size.
  QRect frame_rect() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  // Lays the last frame over the background at the window's scale into `scaled_`.
  void composite();

  static Rgb over_background(const std::uint8_t* rgba) { return composite_over(rgba, kBackground); }

  QImage frame_;   // the last frame, premultiplied R, G, B, A
  QImage scaled_;  // that frame over the background, enlarged, opaque
  bool stale_ = true;
  RememberedConversion<Rgb (*)(const std::uint8_t*)> over_{over_background};
};

class DesktopIcon : public QtIconPlatform {
 public:
  DesktopIcon();

  PreviewWindow& window() { return window_; }

 protected:
  void show_frame(const QImage& frame) override;

 private:
  PreviewWindow window_;
  X11WindowIcon x11_icon_{window_};
  RememberedConversion<std::uint32_t (*)(const std::uint8_t*)> straight_{to_straight_argb};
};

}  // namespace fracticon::platform
