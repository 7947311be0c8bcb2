// Draws the preview onto its window through the X server's RENDER extension, where the window runs
// on X11: the 128 x 128 picture goes to the server (64 KiB a frame, as the window icon does) and
// the server enlarges it into the window.
#pragma once

#include <QRect>
#include <QWindow>
#include <cstdint>
#include <vector>

#include "platform/pixels/pixel_conversion.h"

struct xcb_connection_t;

namespace fracticon::platform {

// Qt's own way to a window (its backing store) hands the server the enlarged picture, four times
// the bytes, and waits for the server to finish reading its shared memory before each frame's
// drawing (a round trip that wakes Qt's event thread): 20 times a second, that was most of what a
// shown preview cost.
class X11PreviewBlit {
 public:
  explicit X11PreviewBlit(QWindow& window);
  ~X11PreviewBlit();
  X11PreviewBlit(const X11PreviewBlit&) = delete;
  X11PreviewBlit& operator=(const X11PreviewBlit&) = delete;

  // Whether the window can be drawn so now: it exists on an X11 server with RENDER, in a
  // true-colour visual of 24 or 32 bits, in the server's byte order. Set up on the first call for
  // each native window; false from then on where it cannot be.
  bool ready();

  // The picture to fill before draw(): 128 rows of 128 opaque 0xFFRRGGBB words.
  std::uint32_t* pixels() { return pixels_.data(); }

  // Shows the picture enlarged into `target` (128 times a whole scale each side) and, when
  // `whole`, fills the rest of the window with `background`.
  void draw(const QRect& target, bool whole, Rgb background);

 private:
  bool set_up(std::uint32_t window);
  void release();

  QWindow& window_;
  xcb_connection_t* connection_ = nullptr;
  std::uint32_t window_id_ = 0;  // the native window set up for; 0: none yet
  bool usable_ = false;          // for window_id_
  std::uint32_t pixmap_ = 0;     // the picture on the server, 128 x 128, depth 24
  std::uint32_t gc_ = 0;
  std::uint32_t source_ = 0;       // the RENDER picture of pixmap_
  std::uint32_t destination_ = 0;  // the RENDER picture of the window
  int scale_ = 0;                  // the enlargement source_ is set up for
  std::vector<std::uint32_t> pixels_;
};

}  // namespace fracticon::platform
