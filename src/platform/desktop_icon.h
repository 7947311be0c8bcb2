// The desktop way out: the frame becomes our window's icon (taskbar, title bar) and is shown,
// enlarged, in a small preview window.
#pragma once

#include <QBackingStore>
#include <QImage>
#include <QWindow>

#include "platform/pixel_conversion.h"
#include "platform/qt_icon_platform.h"
#include "platform/x11_window_icon.h"

namespace fracticon::platform {

// The frame at an integer scale, nearest-neighbour, centred, laid premultiplied "over" a dark
// background as a dock would show it. The pixels are written straight into the window's backing
// store: this runs 20 times a second for as long as the program runs.
class PreviewWindow : public QWindow {
 public:
  static constexpr Rgb kBackground = 0x202124;

  PreviewWindow();

  // Takes a new frame and shows it at once; nothing is composited or drawn while the window is
  // not exposed (minimised, hidden).
  void set_frame(const QImage& frame);

  // The frame's rectangle in the window at the current size.
  QRect frame_rect() const;

 protected:
  bool event(QEvent* event) override;
  void exposeEvent(QExposeEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  // Draws the background where `whole` and the frame, then hands the pixels to the window system.
  void render(bool whole);
  void draw_frame(QRgb* origin, int stride, int scale);

  static Rgb over_background(const std::uint8_t* rgba) { return composite_over(rgba, kBackground); }

  QBackingStore store_;
  QImage frame_;  // the last frame, premultiplied R, G, B, A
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
