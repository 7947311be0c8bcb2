// Draws the preview onto its window through the X server's RENDER extension, where the window runs
// on X11: the 128 x 128 picture goes to the server (64 KiB a frame, as the window icon does) and
// the server enlarges it into the window.
#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <vector>

namespace fracticon::platform {

// A backing store of the client's own would hand the server the enlarged picture, four times the
// bytes, 20 times a second.
class X11PreviewBlit {
 public:
  // Sets up the server's side for `window`, whose visual is `visual`: the picture, its RENDER
  // pictures and the nearest-neighbour filter (one round trip).
  X11PreviewBlit(xcb_connection_t* connection, xcb_window_t window, xcb_visualid_t visual);
  ~X11PreviewBlit();
  X11PreviewBlit(const X11PreviewBlit&) = delete;
  X11PreviewBlit& operator=(const X11PreviewBlit&) = delete;

  // Whether the window can be drawn so: the server has RENDER 0.6 or later, takes the picture's
  // 24-bit pixels as native 32-bit words and knows the window's visual.
  bool ready() const { return usable_; }

  // The picture to fill before draw(): 128 rows of 128 opaque 0xFFRRGGBB words.
  std::uint32_t* pixels() { return pixels_.data(); }

  // The window was destroyed, and its RENDER picture with it: nothing of it is freed later.
  void window_destroyed() { destination_ = 0; }

  // Shows the picture enlarged `scale` times, its top left corner at (x, y) in the window. The
  // caller flushes.
  void draw(int x, int y, int scale);

 private:
  bool set_up(xcb_window_t window, xcb_visualid_t visual);
  void release();

  xcb_connection_t* connection_;
  bool usable_ = false;
  std::uint32_t pixmap_ = 0;  // the picture on the server, 128 x 128, depth 24
  std::uint32_t gc_ = 0;
  std::uint32_t source_ = 0;       // the RENDER picture of pixmap_
  std::uint32_t destination_ = 0;  // the RENDER picture of the window
  int scale_ = 0;                  // the enlargement source_ is set up for
  std::vector<std::uint32_t> pixels_;
};

}  // namespace fracticon::platform
