// The desktop's ways out side by side: each frame, made once into a Qt image, goes to every output
// that shows it (the window icon, the tray icon), none of which knows of the others.
#pragma once

#include <QImage>
#include <functional>
#include <vector>

#include "platform/shared/qt_icon_platform.h"

namespace fracticon::platform {

class IconFanOut : public QtIconPlatform {
 public:
  using ShowFrame = std::function<void(const QImage& frame)>;

  // Adds an output, by what shows a frame there; each frame goes to the outputs in the order they
  // were added.
  void add(ShowFrame show);

  // Hands every output the picture that comes before the first frame: the Julia layer of the
  // clock's first tick (no text shows then), made without reading the clock, so that the clock
  // still starts at the first frame. A window thus has its icon before it is first shown.
  void show_first_picture();

 protected:
  void show_frame(const QImage& frame) override;

 private:
  std::vector<ShowFrame> outputs_;
};

}  // namespace fracticon::platform
