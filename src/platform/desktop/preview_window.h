// The preview window on Qt's own windows, where the program does not run on X11 (Wayland): the
// frame enlarged into the window's backing store; the icon handed to the compositor as the
// toplevel's where it takes such icons, else through QWindow::setIcon.
#pragma once

#include <QBackingStore>
#include <QImage>
#include <QWindow>

#include "platform/desktop/preview.h"
#include "platform/desktop/wayland_window_icon.h"

namespace fracticon::platform {

// The frame at an integer scale, nearest-neighbour, centred, laid premultiplied "over" the dark
// background, written straight into the backing store's pixels 20 times a second.
class PreviewWindow : public QWindow, public Preview {
 public:
  PreviewWindow();
  ~PreviewWindow() override;

  bool shown() const override { return isVisible(); }
  void show(bool shown) override;
  bool on_screen() const override {
    return isVisible() && !windowStates().testFlag(Qt::WindowMinimized);
  }
  bool in_front() const override { return on_screen() && isActive(); }
  bool replaces_icon() const override { return wayland_icon_.available(); }

  // The frame's rectangle in the window at the current size.
  QRect frame_rect() const;

 protected:
  void frame_changed(bool icon) override;
  bool event(QEvent* event) override;
  void exposeEvent(QExposeEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  // Draws the background where `whole` and the frame, then hands the pixels to the window system.
  void render(bool whole);
  void draw_frame(QRgb* origin, int stride, int scale);
  void set_icon();  // the last frame

  QBackingStore store_;
  WaylandWindowIcon wayland_icon_{*this};
  bool warned_ = false;  // that the preview cannot be drawn on this screen
};

}  // namespace fracticon::platform
