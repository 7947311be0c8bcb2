// The one shape of every way a frame leaves the program (the window icon, the tray icon, the
// terminal, a recording): it is handed each finished frame, and knows nothing of the others or of
// the renderer.
#pragma once

#include <QImage>

namespace fracticon::platform {

class FrameSink {
 public:
  virtual ~FrameSink() = default;

  // A finished frame: 128 x 128, premultiplied R, G, B, A bytes. The sink may keep the image (a
  // shared copy, never written to) for as long as it likes.
  virtual void show_frame(const QImage& frame) = 0;
};

}  // namespace fracticon::platform
