// What every way out of the program shares: frames in Qt images, text through Qt's fonts.
#pragma once

#include <QImage>
#include <array>

#include "renderer/icon_platform.h"

namespace fracticon::platform {

class QtIconPlatform : public IconPlatform {
 public:
  // A frame the renderer can write: one of a few images kept from frame to frame, the first that no
  // output still holds, so that no frame allocates or copies (an output keeps the last frame it was
  // handed as a shared image, and writing into that one would copy it first).
  std::uint8_t* new_icon_frame() override;
  void install_icon_frame() override;
  std::unique_ptr<TextImage> new_text_image(int width, int height) override;
  void warn(std::string_view message) override;

 protected:
  // Hands a finished frame (premultiplied R, G, B, A, 128 x 128) to wherever it is shown. An
  // output may keep the image (a shared copy) for as long as it likes.
  virtual void show_frame(const QImage& frame) = 0;

 private:
  // Outputs hold the last frame, and now and then one more: three images are enough for the next
  // frame to find one free. When none is, the oldest is left to its holders and replaced.
  std::array<QImage, 3> frames_;
  std::size_t current_ = 0;  // the frame being drawn or last installed
};

}  // namespace fracticon::platform
