// The desktop way out: the frame becomes our window's icon (taskbar, title bar) and is shown,
// enlarged, in a small preview window.
#pragma once

#include <QBackingStore>
#include <QCoreApplication>
#include <QImage>
#include <QWindow>
#include <functional>
#include <memory>

#include "platform/desktop/x11_destroy_watch.h"
#include "platform/desktop/x11_window_icon.h"
#include "platform/pixels/pixel_conversion.h"
#include "platform/shared/qt_icon_platform.h"

namespace fracticon::platform {

class Tray;
// The frame at an integer scale, nearest-neighbour, centred, laid premultiplied "over" a dark
// background as a dock would show it. The pixels are written straight into the window's backing
// store: this runs 20 times a second for as long as the program runs.
class PreviewWindow : public QWindow {
 public:
  static constexpr Rgb kBackground = 0x202124;

  PreviewWindow();

  // Takes a new frame, already laid over kBackground (128 x 128, Format_RGB32), and shows it at
  // once; nothing is drawn while the window is not exposed (minimised, hidden).
  void set_picture(const QImage& picture);

  // The frame's rectangle in the window at the current size.
  QRect frame_rect() const;

  // Asked when the user closes the window (close button, Esc, q): true hides it instead, as while
  // a tray icon can bring it back.
  std::function<bool()> hide_on_close;

 protected:
  bool event(QEvent* event) override;
  void exposeEvent(QExposeEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  // Draws the background where `whole` and the frame, then hands the pixels to the window system.
  void render(bool whole);
  void draw_frame(QRgb* origin, int stride, int scale);

  QBackingStore store_;
  QImage picture_;       // the last frame over the background, opaque
  bool warned_ = false;  // that the preview cannot be drawn on this screen
};

class DesktopIcon : public QtIconPlatform {
 public:
  struct Options {
    bool tray = false;            // also a tray icon (StatusNotifierItem or X11 tray)
    bool window_at_start = true;  // false: only the tray icon until the user opens the preview
  };

  DesktopIcon();  // the window and its icon alone
  explicit DesktopIcon(Options options);
  ~DesktopIcon() override;

  // The tray icon, when asked for.
  Tray* tray() { return tray_.get(); }

 protected:
  void show_frame(const QImage& frame) override;

 private:
  // A pixel's straight-alpha icon word (high half) and its preview colour (low half): one lookup
  // per pixel gives both.
  static std::uint64_t icon_and_preview(const std::uint8_t* rgba) {
    return std::uint64_t{to_straight_argb(rgba)} << 32 |
           (0xFF000000u | composite_over(rgba, PreviewWindow::kBackground));
  }

  void show_preview(bool shown);

  Options options_;
  PreviewWindow window_;
  X11WindowIcon x11_icon_{window_};
  // A window destroyed from outside ends the program as closing it does.
  X11DestroyWatch destroy_watch_{window_, [] { QCoreApplication::exit(0); }};
  std::unique_ptr<Tray> tray_;
  RememberedConversion<std::uint64_t (*)(const std::uint8_t*)> convert_{icon_and_preview};
};

}  // namespace fracticon::platform
