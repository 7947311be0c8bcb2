// The preview window: the frame enlarged, laid over a dark background the way a dock shows it.
#pragma once

#include <QBackingStore>
#include <QImage>
#include <QWindow>
#include <functional>

#include "platform/desktop/x11_preview_blit.h"
#include "platform/pixels/pixel_conversion.h"

namespace fracticon::platform {

// The frame at an integer scale, nearest-neighbour, centred, laid premultiplied "over" a dark
// background as a dock would show it. This runs 20 times a second for as long as the program runs:
// on X11 the X server enlarges the 128 x 128 picture into the window; elsewhere the enlarged pixels
// are written straight into the window's backing store.
class PreviewWindow : public QWindow {
 public:
  static constexpr Rgb kBackground = 0x202124;

  PreviewWindow();

  // Takes a new frame (128 x 128, premultiplied R, G, B, A; kept shared, not copied) and shows it
  // at once. Nothing is done while the window is not exposed (minimised, hidden, unmapped): the
  // last frame is laid over the background when the window is next exposed.
  void set_frame(const QImage& frame);
  // The last frame taken; null before the first.
  const QImage& frame() const { return frame_; }

  // The frame's rectangle in the window at the current size.
  QRect frame_rect() const;

  // Asked when the user closes the window (close button, Esc, q): true hides it instead, as while
  // a tray icon can bring it back.
  std::function<bool()> hide_on_close;

  // Called each time the window is about to be shown, before it is mapped.
  std::function<void()> about_to_show;

 protected:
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

  // Fills `words` (128 x 128) with the last frame laid over the background.
  void frame_over_background(std::uint32_t* words);

  QBackingStore store_;  // where the server cannot enlarge the picture itself
  X11PreviewBlit blit_{*this};
  QImage frame_;         // the last frame
  bool warned_ = false;  // that the preview cannot be drawn on this screen
};

}  // namespace fracticon::platform
