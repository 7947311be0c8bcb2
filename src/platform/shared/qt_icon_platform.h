// What every way out of the program shares: frames in Qt images, text through Qt's fonts.
#pragma once

#include <QImage>

#include "renderer/icon_platform.h"

namespace fracticon::platform {

class QtIconPlatform : public IconPlatform {
 public:
  std::uint8_t* new_icon_frame() override;
  void install_icon_frame() override;
  std::unique_ptr<TextImage> new_text_image(int width, int height) override;
  void warn(std::string_view message) override;

 protected:
  // Hands a finished frame (premultiplied R, G, B, A, 128 x 128) to wherever it is shown.
  virtual void show_frame(const QImage& frame) = 0;

 private:
  QImage frame_;
};

}  // namespace fracticon::platform
