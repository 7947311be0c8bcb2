#include "platform/shared/qt_icon_platform.h"

#include <cstdio>
#include <stdexcept>

#include "platform/shared/qt_text_image.h"
#include "platform/shared/user_messages.h"
#include "renderer/pixels.h"

namespace fracticon::platform {

std::uint8_t* QtIconPlatform::new_icon_frame() {
  frame_ = QImage(kIconSide, kIconSide, QImage::Format_RGBA8888_Premultiplied);
  // The renderer writes rows of exactly 512 bytes; a frame of any other layout cannot be used.
  if (frame_.isNull() || frame_.bytesPerLine() != kIconRowBytes) {
    throw std::runtime_error("could not allocate a 128 x 128 icon frame");
  }
  return frame_.bits();
}

void QtIconPlatform::install_icon_frame() {
  show_frame(frame_);
  frame_ = QImage();
}

std::unique_ptr<TextImage> QtIconPlatform::new_text_image(int width, int height) {
  return std::make_unique<QtTextImage>(width, height);
}

void QtIconPlatform::warn(std::string_view message) { platform::warn(message); }

}  // namespace fracticon::platform
